#!/usr/bin/env bash
# The bash completion each program writes offers every subcommand and every option its --help
# names, in the right place, and file names for operands and option values.
#   completion_test.sh COMPLETION_DIR EMULATOR_OR_EMPTY HOST_BIN OTP_BIN
set -euo pipefail
dir=$1 emulator=$2 host=$3 otp=$4
fail() { echo "completion: $*" >&2; exit 1; }
run() { if [ -n "$emulator" ]; then "$emulator" "$@"; else "$@"; fi; }

# Completions of the words "$@" (the last one being completed) as one line.
complete_words() {
	local script=$1 function=$2
	shift 2
	bash -c 'source "$1"; shift; f=$1; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$f"; echo "${COMPREPLY[*]}"' \
		_ "$script" "$function" "$@"
}
has() { [[ " $1 " == *" $2 "* ]]; }
long_options() { grep -oE '(^|[ ,])--[a-z][a-z0-9-]*' | sed 's/^[ ,]//' | sort -u; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
touch dump-one.bin

# velqa-otp: subcommands, then each one's options.
script=$dir/velqa-otp
subs=$(run "$otp" --help | sed -n '/^Subcommands:/,/^$/p' | awk '/^  [a-z]/ { print $1 }')
[ -n "$subs" ] || fail "velqa-otp --help lists no subcommand"
got=$(complete_words "$script" _velqa_otp velqa-otp "")
for sub in $subs; do has "$got" "$sub" || fail "velqa-otp: '$sub' not offered, got: $got"; done
has "$got" dump-one.bin && fail "velqa-otp offers a file before the subcommand"
for option in $(run "$otp" --help | long_options); do
	has "$(complete_words "$script" _velqa_otp velqa-otp --)" "$option" || fail "velqa-otp: $option not offered"
done
for sub in $subs; do
	offered=$(complete_words "$script" _velqa_otp velqa-otp "$sub" --)
	for option in $(run "$otp" "$sub" --help | long_options); do
		has "$offered" "$option" || fail "velqa-otp $sub: $option not offered, got: $offered"
	done
	has "$(complete_words "$script" _velqa_otp velqa-otp "$sub" dump-)" dump-one.bin ||
		fail "velqa-otp $sub: no file name offered for an operand"
done
has "$(complete_words "$script" _velqa_otp velqa-otp build -o dump-)" dump-one.bin ||
	fail "velqa-otp build -o: no file name offered for the value"

# velqa-host: its options, and file names for the dump.
script=$dir/velqa-host
offered=$(complete_words "$script" _velqa_host velqa-host --)
for option in $(run "$host" --help | long_options); do
	has "$offered" "$option" || fail "velqa-host: $option not offered, got: $offered"
done
has "$(complete_words "$script" _velqa_host velqa-host dump-)" dump-one.bin ||
	fail "velqa-host: no file name offered for the dump"
has "$offered" --bash-completion && fail "the hidden --bash-completion is offered"

# An option's value as its metavariable says: listed values, directories, or nothing at all
# for a number, an address or a grid (not the file names of the working directory).
mkdir root-dir
for words in "velqa-host --lsc-scale ''|shared plane falloff" "velqa-host --lsc-scale f|falloff" \
	"velqa-host --root ''|root-dir" "velqa-host --corpus r|root-dir" "velqa-host --slave ''|" \
	"velqa-host --grid ''|" "velqa-host --timeout ''|" "velqa-otp lot --jobs ''|" "velqa-otp lot -j ''|" \
	"velqa-otp check --grid ''|" "velqa-otp lot --limits dump-|dump-one.bin" \
	"velqa-otp lot --retest ''|first last best" "velqa-otp report --retest b|best"; do
	line=(${words%%|*})
	[ "${line[-1]}" = "''" ] && line[-1]=""
	expected=${words#*|}
	program=${line[0]}
	got=$(complete_words "$dir/$program" "_${program//-/_}" "${line[@]}")
	[ "$got" = "$expected" ] || fail "${words%%|*}: offered '$got', expected '$expected'"
done
echo "completion: every subcommand and option of --help offered, file names for operands"
