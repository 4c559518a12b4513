#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, runs the installed programs on the installed
# sample description, reads the installed manual pages, checks every installed binary's
# RUNPATH, and builds and runs a small project of someone else's against the installed CMake
# package (as C and as C++), and against velqa.pc of an installation under another prefix.
#   install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR VERSION CMAKE C_COMPILER CXX_COMPILER GENERATOR
set -euo pipefail
build=$1 consumer=$2 version=$3 cmake=$4 cc=$5 cxx=$6 generator=$7

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" || {
	cat "$scratch/install.log"
	fail "cmake --install failed"
}

# What is built for one architecture lies under lib/<triplet>.
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$triplet
for f in usr/bin/velqa-host usr/bin/velqa-otp \
	$lib/velqa/libvistra_velqa_eeprom.so $lib/velqa/libvistra_eeprom_util.so \
	usr/include/velqa/host/e_ctrl.h usr/include/velqa/host/descriptor.h \
	usr/include/velqa/host/record_ranges.h usr/include/velqa/host/dual_paths.h \
	usr/include/velqa/plugin/velqa_eeprom.h \
	$lib/cmake/velqa/velqaConfig.cmake $lib/cmake/velqa/velqaConfigVersion.cmake \
	$lib/pkgconfig/velqa.pc \
	usr/share/velqa/samples/velqa_sample.json usr/share/velqa/schemas/velqa-common.schema.json \
	usr/share/man/man1/velqa-host.1.gz usr/share/man/man1/velqa-otp.1.gz \
	usr/share/bash-completion/completions/velqa-host usr/share/bash-completion/completions/velqa-otp; do
	[ -e "$root/$f" ] || fail "not installed: /$f"
done
# What only a Debian package holds is left to the package build.
for d in usr/share/doc usr/share/lintian usr/lib/debug; do
	[ ! -e "$root/$d" ] || fail "cmake --install installed Debian's /$d: $(find "$root/$d" -type f)"
done

# A RUNPATH entry only where the binary needs it: each entry holds one of its libraries.
for f in usr/bin/velqa-host usr/bin/velqa-otp $lib/velqa/libvistra_velqa_eeprom.so \
	$lib/velqa/libvistra_eeprom_util.so; do
	dynamic=$(readelf -d "$root/$f")
	! grep -q '(RPATH)' <<<"$dynamic" || fail "/$f has a DT_RPATH, not a RUNPATH"
	runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
	needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
	IFS=: read -ra entries <<<"$runpath"
	for entry in "${entries[@]}"; do
		dir=${entry//'$ORIGIN'/$(dirname "$root/$f")}
		found=no
		for library in $needed; do [ -e "$dir/$library" ] && found=yes; done
		[ $found = yes ] || fail "/$f's RUNPATH entry '$entry' holds none of its libraries ($needed)"
	done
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
grep -q "$root/$lib/velqa/libvistra_velqa_eeprom.so" "$scratch/host.txt" ||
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

# A consumer project against the installed CMake package, built as C and as C++.
configure_consumer() {
	"$cmake" -S "$consumer" -B "$1" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
		-DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$root/usr" "${@:2}"
}
configure_consumer "$scratch/consumer" >"$scratch/consumer.log" 2>&1 ||
	{ cat "$scratch/consumer.log"; fail "the consumer does not configure"; }
"$cmake" --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 ||
	{ cat "$scratch/consumer.log"; fail "the consumer does not build"; }
for consumer_program in consumer_c consumer_cxx; do
	(cd "$scratch" && "$scratch/consumer/$consumer_program") || fail "$consumer_program's checks fail"
done
# The plug-in is offered to load, not to link: a project that links it does not generate.
if configure_consumer "$scratch/linking" -DVELQA_CONSUMER_LINKS_PLUGIN=ON >"$scratch/linking.log" 2>&1; then
	fail "a consumer that links velqa::plugin configures"
fi
grep -q "plugin_is_loaded_by_path_not_linked" "$scratch/linking.log" ||
	{ cat "$scratch/linking.log"; fail "linking velqa::plugin fails without naming the reason"; }

# velqa.pc names the prefix it was installed under: installed elsewhere, a C host built with
# nothing but pkg-config's answers finds the headers and loads the plug-in from plugindir.
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" --component dev >"$scratch/install-prefix.log" &&
	"$cmake" --install "$build" --prefix "$prefix" --component plugin >>"$scratch/install-prefix.log" ||
	{ cat "$scratch/install-prefix.log"; fail "cmake --install --prefix failed"; }
for d in share/doc share/lintian lib/debug; do
	[ ! -e "$prefix/$d" ] || fail "cmake --install --component installed Debian's $d"
done
pc() { PKG_CONFIG_PATH=$prefix/lib/$triplet/pkgconfig PKG_CONFIG_LIBDIR= pkg-config "$@" velqa; }
[ "$(pc --modversion)" = "$version" ] || fail "velqa.pc's version is '$(pc --modversion)'"
[ "$(pc --variable=plugindir)" = "$prefix/lib/$triplet/velqa" ] ||
	fail "velqa.pc's plugindir is '$(pc --variable=plugindir)'"
read -ra cflags <<<"$(pc --cflags)"
"$cc" -std=c11 -Wall -Wextra -Werror "${cflags[@]}" \
	-DVELQA_PLUGIN_FILE="\"$(pc --variable=plugindir)/libvistra_velqa_eeprom.so\"" \
	"$consumer/consumer.c" -o "$scratch/pc_consumer" -ldl >"$scratch/pc.log" 2>&1 ||
	{ cat "$scratch/pc.log"; fail "a C host does not build with velqa.pc's flags"; }
"$scratch/pc_consumer" || fail "the C host built with velqa.pc fails its checks"

echo "install test: tools, plug-in, headers, sample, manual pages, RUNPATHs, CMake package and velqa.pc as installed"
