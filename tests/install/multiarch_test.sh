#!/usr/bin/env bash
# Packs the plug-in and development packages of a cross build and of the native build, installs
# both architectures with dpkg into a scratch root (no force), and runs the installed foreign
# plug-in under the build's emulator from a C host built with the foreign velqa.pc. Exit 77 (a
# skip) without a native build or as a user dpkg will not install for.
#   multiarch_test.sh FOREIGN_BUILD NATIVE_BUILD VERSION CPACK CONSUMER_SOURCE C_COMPILER EMULATOR
set -euo pipefail
foreign_build=$1 native_build=$2 version=$3 cpack=$4 consumer=$5 cc=$6 emulator=$7

skip() { echo "multiarch test: skipped: $*"; exit 77; }
fail() { echo "multiarch test: $*" >&2; exit 1; }
[ -f "$native_build/CPackConfig.cmake" ] || skip "no native build at $native_build (build the host preset first)"
[ "$(id -u)" -eq 0 ] || skip "dpkg installs into a root only as root"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

debs=()
for side in native foreign; do
	build_var=${side}_build
	out=$scratch/$side
	env -u SOURCE_DATE_EPOCH "$cpack" --config "${!build_var}/CPackConfig.cmake" -B "$out" \
		-D "CPACK_COMPONENTS_ALL=plugin;plugin_dbgsym;dev" >"$out.log" 2>&1 ||
		{ cat "$out.log"; fail "cpack failed for the $side build"; }
	debs+=("$out"/velqa-plugin_*.deb "$out"/velqa-plugin-dbgsym_*.deb "$out"/velqa-dev_*.deb)
done
native=$(dpkg-deb -f "${debs[0]}" Architecture) foreign=$(dpkg-deb -f "${debs[3]}" Architecture)
[ "$native" != "$foreign" ] || fail "both builds pack for $native"

# A bare root whose dpkg database knows both architectures and holds the packages ours depend
# on, as this machine's database describes them (their files are not needed to install ours).
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --add-architecture "$foreign"
declare -A known=()
for deb in "${debs[@]}"; do
	arch=$(dpkg-deb -f "$deb" Architecture)
	for dependency in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }'); do
		[[ $dependency == velqa-* || -n ${known[$dependency:$arch]:-} ]] && continue
		known[$dependency:$arch]=1
		stanza=$(dpkg-query -s "$dependency:$arch" 2>/dev/null) ||
			fail "$dependency:$arch, which $(basename "$deb") depends on, is not installed here"
		printf '%s\n\n' "$stanza" >>"$root/var/lib/dpkg/status"
	done
done

dpkg --root="$root" --log=/dev/null -i "${debs[@]}" >"$scratch/dpkg.log" 2>&1 ||
	{ cat "$scratch/dpkg.log"; fail "dpkg does not install the $native and $foreign packages together"; }
for package in velqa-plugin velqa-plugin-dbgsym velqa-dev; do
	for arch in "$native" "$foreign"; do
		state=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$package:$arch")
		[ "$state" = "ii " ] || fail "$package:$arch is '$state' in the root, not installed"
	done
done
for arch in "$native" "$foreign"; do
	triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
	[ -f "$root/usr/lib/$triplet/velqa/libvistra_velqa_eeprom.so" ] || fail "no $arch plug-in under lib/$triplet"
done

# The foreign CMake package is for its own pointer size.
foreign_triplet=$(dpkg-architecture -a "$foreign" -qDEB_HOST_MULTIARCH 2>/dev/null)
version_file=$root/usr/lib/$foreign_triplet/cmake/velqa/velqaConfigVersion.cmake
foreign_pointer=$(($(dpkg-architecture -a "$foreign" -qDEB_HOST_ARCH_BITS 2>/dev/null) / 8))
cat >"$scratch/ask.cmake" <<'EOF'
include("${VERSION_FILE}")
message("compatible=${PACKAGE_VERSION_COMPATIBLE} unsuitable=${PACKAGE_VERSION_UNSUITABLE}")
EOF
for pointer in 4 8; do
	verdict=$(cmake -DCMAKE_SIZEOF_VOID_P=$pointer -DPACKAGE_FIND_VERSION=1.0 -DPACKAGE_FIND_VERSION_MAJOR=1 \
		-DVERSION_FILE="$version_file" -P "$scratch/ask.cmake" 2>&1)
	expected="compatible=TRUE unsuitable="
	[ "$pointer" = "$foreign_pointer" ] || expected="compatible=TRUE unsuitable=TRUE"
	[ "$verdict" = "$expected" ] ||
		fail "the $foreign CMake package says '$verdict' to $pointer-byte pointers, expected '$expected'"
done

# The installed foreign plug-in, loaded under the emulator by a C host built with the foreign
# velqa.pc's answers. The root has liblog where android-liblog puts it.
log=$(realpath -m "/usr/lib/$foreign_triplet/velqa/$(readlink "$root/usr/lib/$foreign_triplet/velqa/liblog.so.0")")
mkdir -p "$root/$(dirname "$log")"
ln -s "$log" "$root/$log"
pc() { PKG_CONFIG_PATH=$root/usr/lib/$foreign_triplet/pkgconfig PKG_CONFIG_LIBDIR= pkg-config --define-variable=prefix="$root/usr" "$@" velqa; }
read -ra cflags <<<"$(pc --cflags)"
"$cc" -std=c11 -Wall -Wextra -Werror "${cflags[@]}" \
	-DVELQA_PLUGIN_FILE="\"$(pc --variable=plugindir)/libvistra_velqa_eeprom.so\"" \
	"$consumer/consumer.c" -o "$scratch/consumer" -ldl >"$scratch/cc.log" 2>&1 ||
	{ cat "$scratch/cc.log"; fail "a $foreign C host does not build with the installed velqa.pc"; }
$emulator "$scratch/consumer" >"$scratch/consumer.log" 2>&1 ||
	{ cat "$scratch/consumer.log"; fail "the installed $foreign plug-in fails the C host's checks"; }

echo "multiarch test: $native and $foreign plug-in, -dbgsym and dev packages install together; the $foreign one runs installed"
