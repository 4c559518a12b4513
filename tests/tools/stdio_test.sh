#!/usr/bin/env bash
# "-" names standard input for a dump or a description and standard output for `build -o -`.
#   stdio_test.sh EMULATOR_OR_EMPTY HOST_BIN OTP_BIN SAMPLE_DESCRIPTION
set -euo pipefail
emulator=$1 host=$2 otp=$3 sample=$4
run() { if [ -n "$emulator" ]; then "$emulator" "$@"; else "$@"; fi; }
fail() { echo "stdio: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

run "$otp" build "$sample" -o file.bin
run "$otp" build - -o - <"$sample" >piped.bin || fail "build - -o - failed"
cmp -s file.bin piped.bin || fail "build - -o - gives other bytes than build FILE -o FILE"
[ ! -e ./- ] || fail "build -o - wrote a file named -"

for args in "inspect" "check" "inspect --json" "check --json"; do
	# shellcheck disable=SC2086
	run "$otp" $args file.bin | sed 's/file\.bin/DUMP/' >named.txt
	# shellcheck disable=SC2086
	run "$otp" $args - <file.bin | sed 's/^-$/DUMP/; s/"-"/"DUMP"/' >stdin.txt
	diff -u named.txt stdin.txt || fail "velqa-otp $args - reads standard input otherwise than the file"
done
run "$otp" diff file.bin - <file.bin >/dev/null || fail "diff FILE - does not find them equal"
status=0
run "$otp" diff - - <file.bin >/dev/null 2>err.txt || status=$?
[ "$status" -eq 2 ] && grep -q "standard input" err.txt || fail "diff - - is not refused with status 2"

mkdir root
run "$host" --root root - <file.bin >host.txt || fail "velqa-host - failed"
[ -s root/data/misc/pairvu/dualcam_cali.bin ] || fail "velqa-host - ran no pass over the dump"
echo "stdio: - reads standard input for dumps and descriptions, build -o - writes standard output"
