// The phone's form of the dual-camera file paths, checked on every test run so that it cannot
// rot: the test android_tree_compile compiles this file, and the plug-in's dual-camera section,
// for the phone's Android target, whose compiler defines __ANDROID__.

#include <string_view>

#include "host/dual_paths.h"

#if !defined(__ANDROID__)
#error "the device form is compiled for an Android target"
#endif

namespace velqa::host {

static_assert(std::string_view(kDualCamPaths.firstData) == "/data/misc/pairvu/dualcam_cali.bin");
static_assert(std::string_view(kDualCamPaths.flag) == "/data/misc/pairvu/dualcam_flag.bin");
static_assert(std::string_view(kDualCamPaths.secondData) == "/data/misc/camera/dualcam_cali.bin");

} // namespace velqa::host
