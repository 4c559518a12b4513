# Stands in for the NDK's toolchain file where there is no NDK: the machine's own compiler,
# with ANDROID set as the NDK's file sets it, so the CMake files take their Android branches.
set(ANDROID ON)
