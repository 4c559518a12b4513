#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12: compilers, CMake and Ninja, the
# 32-bit ARM cross toolchain with qemu-user, Android's liblog for amd64 and armhf, and the
# libraries of the tests and tools, Debian's Python with what the module velqa is built with
# and tested by, and Chromium, in which a test renders the lot's report. Safe
# to run again; on a ready machine it only checks.
# Run as root to install; as another user it names what is missing and stops.
set -euo pipefail

native=(
  cmake ninja-build make g++ gcc clang-14 llvm-14 lld-14 libclang-rt-14-dev libc++-14-dev pkg-config python3
  g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
  android-liblog-dev libgtest-dev libbenchmark-dev help2man lintian chrpath blueprint-tools dpkg-dev file
  nlohmann-json3-dev libcli11-dev libcairo2-dev fonts-dejavu-core libssl-dev
  python3-jsonschema python3-numpy
  python3-dev python3-pybind11 pybind11-dev python3-pandas python3-pytest
  python3-dask python3-distributed
  chromium
)
armhf=(
  android-liblog-dev:armhf libgtest-dev:armhf libstdc++6:armhf libssl-dev:armhf
)

# Installed packages as dpkg names them: "name", or "name:arch" for those installed for
# several architectures.
installed=$(dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' 2>/dev/null | awk '$2 == "installed" { print $1 }')
native_arch=$(dpkg --print-architecture)
missing=()
for pkg in "${native[@]}"; do
  grep -qxF -e "$pkg" -e "$pkg:$native_arch" <<<"$installed" || missing+=("$pkg")
done
for pkg in "${armhf[@]}"; do
  grep -qxF -e "$pkg" <<<"$installed" || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all build and test packages are installed"
  exit 0
fi

has_armhf=no
dpkg --print-foreign-architectures | grep -qx armhf && has_armhf=yes

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these Debian packages are missing: ${missing[*]}" >&2
  [ "$has_armhf" = yes ] || echo "setup: the armhf architecture is not enabled (dpkg --add-architecture armhf)" >&2
  echo "setup: run this script as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$has_armhf" = no ]; then
  dpkg --add-architecture armhf
fi
echo "setup: installing ${missing[*]}"
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
