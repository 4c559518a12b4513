# Android's liblog. In the NDK it is part of the sysroot; Debian ships a port that keeps its
# header under include/android and its library under lib/<triplet>/android.
# Defines the imported target Android::log.

find_path(ANDROID_LOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
find_library(ANDROID_LOG_LIBRARY NAMES log PATH_SUFFIXES android)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AndroidLog
  REQUIRED_VARS ANDROID_LOG_LIBRARY ANDROID_LOG_INCLUDE_DIR)

if(AndroidLog_FOUND AND NOT TARGET Android::log)
  add_library(Android::log UNKNOWN IMPORTED)
  set_target_properties(Android::log PROPERTIES
    IMPORTED_LOCATION "${ANDROID_LOG_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_LOG_INCLUDE_DIR}")
endif()
mark_as_advanced(ANDROID_LOG_INCLUDE_DIR ANDROID_LOG_LIBRARY)
