#!/usr/bin/env bash
# Configures and builds the plug-in alone, as the README's NDK command does (no preset, a build
# type, no tests or tools), with a toolchain file that sets ANDROID as the NDK's does. Nothing of
# Debian may follow: the plug-in's RUNPATH is $ORIGIN alone, and -Werror is off.
#   ndk_fit_test.sh SOURCE_DIR CMAKE GENERATOR
set -euo pipefail
source=$1 cmake=$2 generator=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "ndk fit: $*" >&2; exit 1; }

"$cmake" -S "$source" -B "$scratch/build" -G "$generator" \
	-DCMAKE_TOOLCHAIN_FILE="$source/tests/android/android_toolchain.cmake" \
	-DCMAKE_BUILD_TYPE=Release -DVELQA_BUILD_TESTS=OFF -DVELQA_BUILD_TOOLS=OFF \
	>"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure failed"; }
if grep -q "CMake Warning" "$scratch/configure.log"; then
	cat "$scratch/configure.log"
	fail "configure warns"
fi
"$cmake" --build "$scratch/build" --target vistra_velqa_eeprom -- -v >"$scratch/build.log" 2>&1 ||
	{ cat "$scratch/build.log"; fail "build failed"; }
if grep -q -- "-Werror" "$scratch/build.log"; then fail "-Werror is on without VELQA_WERROR"; fi
runpath=$(readelf -d "$scratch/build/lib/libvistra_velqa_eeprom.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN' ] || fail "the plug-in's RUNPATH is '$runpath', expected \$ORIGIN alone"
echo "ndk fit: the plug-in builds with ANDROID set, RUNPATH \$ORIGIN, no -Werror"
