#!/usr/bin/env bash
# The command lines of both programs: each row a command line, the exit status it must end
# with and words its standard error must hold. Values are checked as the options are parsed,
# so each bad value is named before the dump (which does not exist) is opened. Then every help
# text: the program's short name, no line past 80 columns, no TEXT standing for a file, and
# the exit statuses at its foot.
#   command_line_test.sh EMULATOR_OR_EMPTY HOST_BIN OTP_BIN
set -uo pipefail
emulator=$1 host=$2 otp=$3
failures=0
fail() { echo "command line: $*" >&2; failures=$((failures + 1)); }
run() { local tool=$1; shift; if [ -n "$emulator" ]; then "$emulator" "$tool" "$@"; else "$tool" "$@"; fi; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# status | words on standard error | program and arguments
while IFS='|' read -r status words args; do
	[ -z "$status" ] && continue
	read -ra argv <<<"$args"
	tool=${argv[0]}
	binary=$([ "$tool" = velqa-host ] && echo "$host" || echo "$otp")
	err=$(run "$binary" "${argv[@]:1}" 2>&1 >/dev/null)
	got=$?
	[ "$got" -eq "$status" ] || fail "$args: status $got, expected $status ($err)"
	[[ $err == *"$words"* ]] || fail "$args: says '$err', not '$words'"
	[ "$(printf '%s\n' "$err" | grep -c .)" -le 1 ] || fail "$args: more than one line: $err"
done <<'TABLE'
2|velqa-otp: 'frob' is no subcommand (one of inspect, check, diff, build, lot, report)|velqa-otp frob none.bin
2|velqa-otp: a subcommand is required (one of inspect|velqa-otp
2|velqa-otp: The following argument was not expected: --frobnicate|velqa-otp inspect --frobnicate none.bin
2|velqa-otp: --jobs: Value 0 not in range 1 to 256|velqa-otp lot -j 0 none.bin
2|velqa-otp: --jobs: Value many not in range 1 to 256|velqa-otp lot --jobs many none.bin
2|velqa-otp: --grid: '3x3': must be COLSxROWS with 221 points|velqa-otp lot --grid 3x3 none.bin
2|velqa-otp: --grid: '17x': must be COLSxROWS|velqa-otp check --grid 17x none.bin
2|velqa-otp: dumps is required|velqa-otp check
2|velqa-otp: The following argument was not expected: --bogus|velqa-otp inspect --bogus
2|velqa-otp: The following arguments were not expected:|velqa-otp check --x --y
2|velqa-otp: The following argument was not expected: --bogus|velqa-otp lot --bogus
2|velqa-host: --slave: Value 300 not in range 0 to 255|velqa-host --slave 300 none.bin
2|velqa-host: --slave: Value -1 not in range 0 to 255|velqa-host --slave -1 none.bin
2|velqa-host: --timeout: '0': must be a number above 0|velqa-host --timeout 0 none.bin
2|velqa-host: --timeout: 'soon': must be a number above 0|velqa-host --timeout soon none.bin
2|velqa-host: --grid: '13x13': must be COLSxROWS|velqa-host --grid 13x13 none.bin
2|velqa-host: --lsc-scale: 'log': must be shared, plane or falloff|velqa-host --lsc-scale log none.bin
2|velqa-host: none.bin: cannot be opened|velqa-host --slave 0xa2 --timeout 0.5 --grid 13x17 none.bin
2|velqa-host: --lsc-scale sets the lens-shading figure's look; it needs --lsc-png|velqa-host --lsc-scale plane none.bin
2|velqa-host: --plane-names sets the lens-shading figure's look; it needs --lsc-png|velqa-host --plane-names R,Gr,Gb,B none.bin
2|velqa-otp: lot: --columns lists the columns of a row and stops; it takes no dumps|velqa-otp lot --columns none.bin
2|velqa-otp: lot: --columns lists the columns of a row and stops; it takes no --csv|velqa-otp lot --columns --csv out.csv
0||velqa-otp lot --help
0||velqa-host --version
TABLE

helps=("velqa-host" "velqa-otp")
for sub in inspect check diff build lot; do helps+=("velqa-otp $sub"); done
for command in "${helps[@]}"; do
	read -ra argv <<<"$command"
	binary=$([ "${argv[0]}" = velqa-host ] && echo "$host" || echo "$otp")
	text=$(run "$binary" "${argv[@]:1}" --help)
	grep -q "^Usage: $command " <<<"$text" || fail "$command --help: no 'Usage: $command'"
	long=$(awk 'length > 80' <<<"$text")
	[ -z "$long" ] || fail "$command --help: lines past 80 columns: $long"
	! grep -q ' TEXT' <<<"$text" || fail "$command --help: a TEXT metavariable: $(grep ' TEXT' <<<"$text")"
	grep -q '^Exit status: 0 ' <<<"$text" || fail "$command --help: no exit status"
done

if [ "$failures" -ne 0 ]; then
	echo "0 passed, $failures failed"
	exit 1
fi
echo "command line: every status and message of the table, every help text in shape"
