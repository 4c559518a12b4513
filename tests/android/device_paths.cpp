// The phone's form of the dual-camera file paths, compiled on every build so that it cannot
// rot: this file, and the dual-camera section beside it, are built with __ANDROID__ defined as
// the phone's compiler defines it.

#include <string_view>

#include "host/dual_paths.h"

#if !defined(__ANDROID__)
#error "the device form is compiled with __ANDROID__"
#endif

namespace velqa::host {

static_assert(std::string_view(kDualCamPaths.firstData) == "/data/misc/pairvu/dualcam_cali.bin");
static_assert(std::string_view(kDualCamPaths.flag) == "/data/misc/pairvu/dualcam_flag.bin");
static_assert(std::string_view(kDualCamPaths.secondData) == "/data/misc/camera/dualcam_cali.bin");

} // namespace velqa::host
