#!/usr/bin/env bash
# Makes the Debian packages of the build with CPack, checks what each holds and declares, that
# two package builds are the same bytes, that the binaries are stripped with their debugging
# information in the -dbgsym packages, unpacks them into a scratch root and runs the unpacked
# programs there, and runs lintian --pedantic over them.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION CPACK
set -euo pipefail
build=$1 source=$2 version=$3 cpack=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# Without SOURCE_DATE_EPOCH, as a developer packs.
pack() {
	env -u SOURCE_DATE_EPOCH "$cpack" --config "$build/CPackConfig.cmake" -B "$1" "${@:2}" \
		>"$1.log" 2>&1 || { cat "$1.log"; fail "cpack failed"; }
}
pack "$scratch/out"

arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=./usr/lib/$triplet
declare -A holds=(
	[velqa-plugin]="$lib/velqa/libvistra_velqa_eeprom.so $lib/velqa/libvistra_eeprom_util.so $lib/velqa/liblog.so.0"
	[velqa-tools]="./usr/bin/velqa-host ./usr/bin/velqa-otp ./usr/share/man/man1/velqa-host.1.gz ./usr/share/man/man1/velqa-otp.1.gz ./usr/share/velqa/samples/velqa_sample.json ./usr/share/bash-completion/completions/velqa-otp ./usr/share/velqa/schemas/velqa-otp-diff.schema.json"
	[velqa-dev]="./usr/include/velqa/host/e_ctrl.h ./usr/include/velqa/host/descriptor.h ./usr/include/velqa/plugin/velqa_eeprom.h $lib/cmake/velqa/velqaConfig.cmake $lib/cmake/velqa/velqaTargets.cmake $lib/pkgconfig/velqa.pc"
	[velqa-plugin-dbgsym]="./usr/lib/debug/.build-id/"
	[velqa-tools-dbgsym]="./usr/lib/debug/.build-id/"
	[python3-velqa]="./usr/lib/python3/dist-packages/velqa/__init__.py ./usr/lib/python3/dist-packages/velqa/_velqa.pyi"
)
# Architecture-specific files under lib/<triplet>, the rest the same for every architecture.
declare -A multiarch=([velqa-plugin]=same [velqa-dev]=same [velqa-plugin-dbgsym]=same
	[velqa-tools]=no [velqa-tools-dbgsym]=no [python3-velqa]=no)
packages=(velqa-plugin velqa-tools velqa-dev velqa-plugin-dbgsym velqa-tools-dbgsym)
# The Python module, where the build has it.
[ -d "$build/python/velqa" ] && packages+=(python3-velqa)
debs=()
for package in "${packages[@]}"; do
	deb=$scratch/out/${package}_${version}-1_${arch}.deb
	[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/out")"
	debs+=("$deb")
	contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
	for f in ${holds[$package]} ./usr/share/doc/$package/copyright ./usr/share/doc/$package/changelog.Debian.gz; do
		grep -qxF "$f" <<<"$contents" || fail "$package does not hold $f"
	done
	# Nothing of the build machine: no build tree, no /usr/local.
	if grep -E '^\./usr/local/|/build/' <<<"$contents"; then fail "$package holds the paths above"; fi
	[ "$(dpkg-deb -f "$deb" Multi-Arch)" = "${multiarch[$package]}" ] ||
		fail "$package is Multi-Arch '$(dpkg-deb -f "$deb" Multi-Arch)', expected '${multiarch[$package]}'"
	# No maintainer scripts: nothing lies in the loader's cache directories.
	control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -vx '\./' | sort | tr '\n' ' ')
	[ "$control" = "./control ./md5sums " ] || fail "$package's control archive holds $control"
	dpkg-deb -x "$deb" "$scratch/root"
done
grep -qF "velqa-plugin (= ${version}-1)" <<<"$(dpkg-deb -f "$scratch/out/velqa-tools_${version}-1_${arch}.deb" Depends)" ||
	fail "velqa-tools does not depend on its velqa-plugin"
root=$scratch/root

# The changelog's one entry is the version, dated from the last commit, and so is every file.
if epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
	gzip -dc "$root/usr/share/doc/velqa-plugin/changelog.Debian.gz" >"$scratch/changelog"
	entry=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
	[ "$entry" = "${version}-1" ] || fail "the changelog's entry is $entry, not ${version}-1"
	dated=$(dpkg-parsechangelog -l "$scratch/changelog" -S Timestamp)
	[ "$dated" = "$epoch" ] || fail "the changelog is dated $dated, not from the last commit ($epoch)"
	stamp=$(date -u -d "@$epoch" '+%F %T')
	for deb in "${debs[@]}"; do
		others=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk -v s="$stamp" '$4 " " $5 != s')
		[ -z "$others" ] || fail "$(basename "$deb") has files not dated $stamp: $others"
	done
fi

# Reproducible: packed again a second later, every package is the same bytes; and a caller's
# SOURCE_DATE_EPOCH is the one taken.
sleep 1
pack "$scratch/again"
for deb in "${debs[@]}"; do
	cmp "$deb" "$scratch/again/$(basename "$deb")" || fail "$(basename "$deb") differs when packed again"
done
SOURCE_DATE_EPOCH=1700000000 "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/dated" \
	-D CPACK_COMPONENTS_ALL=dev >"$scratch/dated.log" 2>&1 || { cat "$scratch/dated.log"; fail "cpack failed"; }
grep -q ' 2023-11-14 22:13 ./usr/include/velqa/plugin/velqa_eeprom.h$' <<<"$(TZ=UTC dpkg-deb -c "$scratch/dated/velqa-dev_${version}-1_${arch}.deb")" ||
	fail "velqa-dev packed with SOURCE_DATE_EPOCH=1700000000 does not carry that date"

# Stripped binaries, each with its debugging information under its build ID in a -dbgsym.
for f in "$lib/velqa/libvistra_velqa_eeprom.so:velqa-plugin" "$lib/velqa/libvistra_eeprom_util.so:velqa-plugin" \
	"./usr/bin/velqa-host:velqa-tools" "./usr/bin/velqa-otp:velqa-tools"; do
	file=$root/${f%%:*} package=${f##*:}
	sections=$(readelf -SW "$file")
	if grep -qE ' \.(symtab|debug_[a-z]+|comment) ' <<<"$sections"; then fail "${f%%:*} is not stripped"; fi
	id=$(readelf -n "$file" | sed -n 's/.*Build ID: //p')
	[ -n "$id" ] || fail "${f%%:*} carries no build ID"
	debug=./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
	grep -qF " $debug" <<<"$(dpkg-deb -c "$scratch/out/$package-dbgsym_${version}-1_${arch}.deb")" ||
		fail "$package-dbgsym does not hold $debug for ${f%%:*}"
	grep -q ' \.debug_info ' <<<"$(readelf -SW "$root/$debug")" || fail "$debug holds no debugging information"
done

# Packed, the plug-in's RUNPATH is $ORIGIN alone, and velqa-host's names the plug-in's
# directory, which links to liblog.
[ "$(readelf -d "$root/$lib/velqa/libvistra_velqa_eeprom.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')" = '$ORIGIN' ] ||
	fail "the packed plug-in's RUNPATH is not \$ORIGIN alone"
[ "$(readelf -d "$root/usr/bin/velqa-host" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')" = "\$ORIGIN/../lib/$triplet/velqa" ] ||
	fail "the packed velqa-host's RUNPATH is not its plug-in directory"

# The unpacked programs run, and the host takes the unpacked plug-in. The scratch root has
# liblog where android-liblog puts it, as the packages' dependency on it provides.
log=$(realpath -m "/usr/lib/$triplet/velqa/$(readlink "$root/$lib/velqa/liblog.so.0")")
mkdir -p "$root/$(dirname "$log")"
ln -s "$log" "$root/$log"
[ "$("$root/usr/bin/velqa-otp" --version)" = "velqa-otp $version" ] || fail "unpacked velqa-otp --version"
"$root/usr/bin/velqa-otp" build "$root/usr/share/velqa/samples/velqa_sample.json" -o "$scratch/sample.bin" ||
	fail "unpacked velqa-otp cannot build the sample"
mkdir "$scratch/device"
"$root/usr/bin/velqa-host" --root "$scratch/device" "$scratch/sample.bin" >"$scratch/host.txt" 2>&1 ||
	fail "unpacked velqa-host fails: $(cat "$scratch/host.txt")"
grep -qF "$root/${lib#./}/velqa/libvistra_velqa_eeprom.so" "$scratch/host.txt" ||
	fail "unpacked velqa-host did not load the unpacked plug-in"

# The unpacked Python module imports from the scratch root alone and reads a dump.
if [ -d "$build/python/velqa" ]; then
	site=$root/usr/lib/python3/dist-packages
	module=$(find "$site/velqa" -name '_velqa.*.so')
	if grep -qE ' \.(symtab|debug_[a-z]+|comment) ' <<<"$(readelf -SW "$module")"; then fail "$module is not stripped"; fi
	(cd "$scratch" && env -u PYTHONHOME PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, velqa
assert velqa.__file__.startswith(sys.argv[1]), velqa.__file__
assert velqa.row(open(sys.argv[2], "rb").read(), "sample.bin")["status"] == "pass"
' "$site" "$scratch/sample.bin") || fail "the unpacked python3-velqa does not import or read"
fi

# lintian --pedantic: no tag at all but the packages' own overrides, none of them of an error,
# each under a comment that gives its reason.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
lintian --pedantic -I --show-overrides --tag-display-limit 0 "${debs[@]}" >"$scratch/lintian.txt" 2>&1 || true
if grep -E '^[EWIPX]: ' "$scratch/lintian.txt"; then fail "lintian found the tags above"; fi
for overrides in "$root"/usr/share/lintian/overrides/*; do
	previous=""
	while read -r line; do
		if [[ $line != \#* ]]; then
			[[ $previous == \#* ]] || fail "$(basename "$overrides")'s override '$line' gives no reason"
			tag=$(awk '{ print $2 }' <<<"$line")
			visibility=$(lintian-explain-tags "$tag" | sed -n 's/^N: *Visibility: //p')
			[ "$visibility" != error ] || fail "$(basename "$overrides") overrides the error $tag"
		fi
		previous=$line
	done <"$overrides"
done

echo "package test: ${#packages[@]} packages hold their files, reproducible, stripped with -dbgsym, run unpacked, lintian --pedantic clean"
