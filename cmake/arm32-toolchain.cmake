# 32-bit ARM (armhf) with Debian's cross toolchain; tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Debian installs armhf libraries side by side with the native ones (multiarch), so the
# cross build finds them under lib/arm-linux-gnueabihf of the ordinary prefixes.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# The armhf loader and libraries are installed in the machine's own root, so qemu-arm needs
# no prefix of its own.
find_program(VELQA_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELQA_QEMU_ARM})

# pkg-config (through which FindOpenSSL and others look first) reads the armhf .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
