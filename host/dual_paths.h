#pragma once
// Where the dual-camera files go: the host's contract with the dual-camera algorithm that
// reads them.
//
// On the phone the files live at fixed absolute paths that the dual-camera algorithm reads.
// Every other build (the native one, and 32-bit ARM under qemu) opens the same paths relative
// to the working directory, so a host or a test running in a directory D finds them under D
// and nothing ever writes into the machine's own /data. The choice is made here, at build
// time, and nowhere else.

#ifndef __cplusplus
#error "host/dual_paths.h is C++ only; a C host takes e_ctrl.h and descriptor.h"
#endif

namespace velqa::host {

struct DualCamPaths {
	const char *firstData;
	const char *flag;
	const char *secondData;
};

inline constexpr DualCamPaths kDevicePaths = {
	"/data/misc/pairvu/dualcam_cali.bin",
	"/data/misc/pairvu/dualcam_flag.bin",
	"/data/misc/camera/dualcam_cali.bin",
};

inline constexpr DualCamPaths kRelativePaths = {
	kDevicePaths.firstData + 1,
	kDevicePaths.flag + 1,
	kDevicePaths.secondData + 1,
};

#if defined(__ANDROID__)
inline constexpr const DualCamPaths &kDualCamPaths = kDevicePaths;
#else
inline constexpr const DualCamPaths &kDualCamPaths = kRelativePaths;
#endif

} // namespace velqa::host
