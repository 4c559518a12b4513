#!/usr/bin/env bash
# Makes the Debian packages of the build with CPack, checks what each holds, unpacks them into a
# scratch root and runs the unpacked programs there, and runs lintian over them.
#   package_test.sh BUILD_DIR VERSION CPACK
set -euo pipefail
build=$1 version=$2 cpack=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
	{ cat "$scratch/cpack.log"; fail "cpack failed"; }

arch=$(dpkg --print-architecture)
declare -A holds=(
	[velqa-plugin]="./usr/lib/velqa/libvistra_velqa_eeprom.so ./usr/lib/velqa/libvistra_eeprom_util.so"
	[velqa-tools]="./usr/bin/velqa-host ./usr/bin/velqa-otp ./usr/share/man/man1/velqa-host.1.gz ./usr/share/man/man1/velqa-otp.1.gz ./usr/share/velqa/samples/velqa_sample.json ./usr/share/bash-completion/completions/velqa-otp ./usr/share/velqa/schemas/velqa-otp-diff.schema.json"
	[velqa-dev]="./usr/include/velqa/host/e_ctrl.h ./usr/include/velqa/host/descriptor.h ./usr/include/velqa/plugin/velqa_eeprom.h ./usr/lib/cmake/velqa/velqaConfig.cmake ./usr/lib/cmake/velqa/velqaTargets.cmake"
)
debs=()
for package in velqa-plugin velqa-tools velqa-dev; do
	deb=$scratch/out/${package}_${version}-1_${arch}.deb
	[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/out")"
	debs+=("$deb")
	contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
	for f in ${holds[$package]} ./usr/share/doc/$package/copyright ./usr/share/doc/$package/changelog.Debian.gz; do
		grep -qxF "$f" <<<"$contents" || fail "$package does not hold $f"
	done
	# Nothing of the build machine: no build tree, no /usr/local.
	if grep -E '^\./usr/local/|/build/' <<<"$contents"; then fail "$package holds the paths above"; fi
	dpkg-deb -x "$deb" "$scratch/root"
done
dpkg-deb -f "$scratch/out/velqa-tools_${version}-1_${arch}.deb" Depends | grep -q "velqa-plugin (= ${version}-1)" ||
	fail "velqa-tools does not depend on its velqa-plugin"

# The unpacked programs run, and the host takes the unpacked plug-in.
root=$scratch/root
[ "$("$root/usr/bin/velqa-otp" --version)" = "velqa-otp $version" ] || fail "unpacked velqa-otp --version"
"$root/usr/bin/velqa-otp" build "$root/usr/share/velqa/samples/velqa_sample.json" -o "$scratch/sample.bin" ||
	fail "unpacked velqa-otp cannot build the sample"
mkdir "$scratch/device"
"$root/usr/bin/velqa-host" --root "$scratch/device" "$scratch/sample.bin" >"$scratch/host.txt" 2>&1 ||
	fail "unpacked velqa-host fails: $(cat "$scratch/host.txt")"
grep -q "$root/usr/lib/velqa/libvistra_velqa_eeprom.so" "$scratch/host.txt" ||
	fail "unpacked velqa-host did not load the unpacked plug-in"

# lintian: no error or warning but these, each for its reason:
#   initial-upload-closes-no-bugs       the packages are not uploaded to Debian, no bug to close
#   maintscript-calls-ldconfig          CPack adds the call for any library under /usr/lib; the
#                                       libraries lie in a private directory, so it is idle
#   shared-library-lacks-prerequisites  the stand-in utility library calls nothing, not even libc
accepted="initial-upload-closes-no-bugs maintscript-calls-ldconfig shared-library-lacks-prerequisites"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
lintian --no-tag-display-limit "${debs[@]}" >"$scratch/lintian.txt" 2>&1 || true
bad=0
while read -r level package tag rest; do
	case "$level" in
	E: | W:) grep -qw -- "$tag" <<<"$accepted" || { echo "lintian: $level $package $tag $rest" >&2; bad=1; } ;;
	esac
done <"$scratch/lintian.txt"
[ $bad -eq 0 ] || fail "lintian found the tags above"

echo "package test: velqa-plugin, velqa-tools and velqa-dev hold their files, run unpacked, pass lintian"
