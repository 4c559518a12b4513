#pragma once
// The plug-in's one way into the platform log. Lines go out through __android_log_print with a
// null tag, at info or error priority; the text starts with the name of its emitter. liblog
// declares __android_log_print printf-checked, so a wrong argument is a compile error.

#include <android/log.h>

#define VELQA_LOGI(...) __android_log_print(ANDROID_LOG_INFO, nullptr, __VA_ARGS__)
#define VELQA_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)
