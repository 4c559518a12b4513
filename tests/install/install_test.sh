#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, runs the installed programs on the installed
# sample description, reads the installed manual pages, and builds and runs a small project
# of someone else's against the installed CMake package.
#   install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR VERSION CMAKE CXX_COMPILER GENERATOR
set -euo pipefail
build=$1 consumer=$2 version=$3 cmake=$4 cxx=$5 generator=$6

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" || {
	cat "$scratch/install.log"
	fail "cmake --install failed"
}

for f in usr/bin/velqa-host usr/bin/velqa-otp \
	usr/lib/velqa/libvistra_velqa_eeprom.so usr/lib/velqa/libvistra_eeprom_util.so \
	usr/include/velqa/host/e_ctrl.h usr/include/velqa/host/descriptor.h \
	usr/include/velqa/host/record_ranges.h usr/include/velqa/host/dual_paths.h \
	usr/include/velqa/plugin/velqa_eeprom.h \
	usr/lib/cmake/velqa/velqaConfig.cmake usr/lib/cmake/velqa/velqaConfigVersion.cmake \
	usr/share/velqa/samples/velqa_sample.json usr/share/velqa/schemas/velqa-common.schema.json \
	usr/share/man/man1/velqa-host.1.gz usr/share/man/man1/velqa-otp.1.gz \
	usr/share/bash-completion/completions/velqa-host usr/share/bash-completion/completions/velqa-otp; do
	[ -e "$root/$f" ] || fail "not installed: /$f"
done

bin=$root/usr/bin
for tool in velqa-host velqa-otp; do
	got=$("$bin/$tool" --version)
	[ "$got" = "$tool $version" ] || fail "$tool --version says '$got', expected '$tool $version'"
done

# The installed programs, on the installed sample; the host takes the installed plug-in.
"$bin/velqa-otp" build "$root/usr/share/velqa/samples/velqa_sample.json" -o "$scratch/sample.bin" ||
	fail "installed velqa-otp cannot build the sample"
"$bin/velqa-otp" inspect "$scratch/sample.bin" >"$scratch/inspect.txt" ||
	fail "installed velqa-otp finds the sample invalid"
mkdir "$scratch/device"
"$bin/velqa-host" --root "$scratch/device" "$scratch/sample.bin" >"$scratch/host.txt" 2>&1 ||
	fail "installed velqa-host fails on the sample: $(cat "$scratch/host.txt")"
grep -q "$root/usr/lib/velqa/libvistra_velqa_eeprom.so" "$scratch/host.txt" ||
	fail "installed velqa-host did not load the installed plug-in"
[ -s "$scratch/device/data/misc/pairvu/dualcam_cali.bin" ] ||
	fail "the installed plug-in wrote no dual-camera file"

# Manual pages: made by help2man, and every subcommand of velqa-otp has its section.
for tool in velqa-host velqa-otp; do
	page=$(gzip -dc "$root/usr/share/man/man1/$tool.1.gz")
	grep -q "^\.TH ${tool^^} \"1\"" <<<"$page" || fail "$tool.1 has no title line"
	grep -q -e '\\-\\-version' <<<"$page" || fail "$tool.1 does not name --version"
done
otp_page=$(gzip -dc "$root/usr/share/man/man1/velqa-otp.1.gz")
for sub in inspect check diff build; do
	grep -q "^\.SS $sub\$" <<<"$otp_page" || fail "velqa-otp.1 has no section for $sub"
done

# A consumer project against the installed package.
"$cmake" -S "$consumer" -B "$scratch/consumer" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
	-DCMAKE_PREFIX_PATH="$root/usr" >"$scratch/consumer.log" 2>&1 ||
	{ cat "$scratch/consumer.log"; fail "the consumer does not configure"; }
"$cmake" --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 ||
	{ cat "$scratch/consumer.log"; fail "the consumer does not build"; }
(cd "$scratch" && "$scratch/consumer/consumer") || fail "the consumer's checks fail"

echo "install test: tools, plug-in, headers, sample, manual pages and CMake package as installed"
