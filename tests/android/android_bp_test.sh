#!/usr/bin/env bash
# Android.bp as the phone's source tree reads it: Blueprint's own formatter (bpfmt) parses each
# file and would change nothing, and each file is exactly what the CMake targets write.
#   android_bp_test.sh SOURCE_DIR GENERATED_DIR FILE...
set -euo pipefail
source=$1 generated=$2
shift 2
fail() { echo "android_bp: $*" >&2; exit 1; }
command -v bpfmt >/dev/null || fail "bpfmt is not installed (scripts/setup.sh installs blueprint-tools)"

for file in "$@"; do
	committed=$source/$file
	[ -f "$committed" ] || fail "$file is missing"
	unformatted=$(bpfmt -l "$committed") || fail "bpfmt cannot parse $file"
	if [ -n "$unformatted" ]; then
		bpfmt -d "$committed" >&2
		fail "bpfmt would reformat $file (diff above)"
	fi
	diff -u "$generated/$file" "$committed" >&2 ||
		fail "$file differs from the CMake targets (diff above); run the target update_android_bp"
done
echo "android_bp: $* parse, are bpfmt-clean and match the CMake targets"
