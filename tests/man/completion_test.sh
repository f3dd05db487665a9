#!/usr/bin/env bash
# The bash completion the build wrote for the programs, run as bash runs it: COMP_WORDS
# and COMP_CWORD set, the completion function called, COMPREPLY compared.
#
#   bash completion_test.sh COMPLETIONS_DIR BIN_DIR
#
# COMPLETIONS_DIR holds the scripts (tavikcan, tavikcan-sim), BIN_DIR the programs they
# ask. Each case is a line: the expected words, '|', then the command line, the last
# word being the one under the cursor ('' for an empty one).
set -euo pipefail

completions="${1:?usage: completion_test.sh COMPLETIONS_DIR BIN_DIR}"
bin="${2:?usage: completion_test.sh COMPLETIONS_DIR BIN_DIR}"
export PATH="$bin:$PATH"
files="$(mktemp -d)"
trap 'rm -rf "$files"' EXIT
: >"$files/machine.log"
: >"$files/machine.asc"

# shellcheck source=/dev/null
source "$completions/tavikcan"
# shellcheck source=/dev/null
source "$completions/tavikcan-sim"

failures=0
# expect "<expected words>" WORD...: completes the last WORD.
expect() {
    local expected="$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local function
    function="$(complete -p "$1" | sed 's/.*-F \([^ ]*\) .*/\1/')"
    "$function"
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$expected" ]; then
        echo "FAILED: '$*' completed to '$got', not '$expected'" >&2
        failures=$((failures + 1))
    fi
}

# The program's commands, a command's nested commands, options of a command and of
# the program around it, and the values of options and arguments that take a fixed set.
expect "scan sdo sync send sim" tavikcan s
expect "read write" tavikcan sdo ''
expect "--type --timeout --trace" tavikcan sdo read 5 1008 --t
expect "u16" tavikcan sdo read 5 1008 --type u1
expect "reset reset-comm" tavikcan nmt 5 re
expect "absolute delta zero" tavikcan monitor --json --time ''
expect "1000 800 500 250 125 50 20 10 auto" tavikcan lss set-bitrate ''
# "--from=FORMAT" as bash splits it at '=', and as one word.
expect "asc" tavikcan convert a.log b.asc --from = a
expect "log asc trc" tavikcan convert a.log b.asc --to =
expect "--to=trc" tavikcan convert a.log b.asc --to=t
# A value that takes any text: file names.
expect "$files/machine.log" tavikcan replay "$files/machine.l"
# Nothing past the last argument, nothing for an unknown command.
expect "" tavikcan nmt 5 start ''
expect "" tavikcan frob --x

expect "--fault" tavikcan-sim --fa
expect "silent=" tavikcan-sim --log --fault si
expect "emcy= error=" tavikcan-sim --fault e
expect "log asc trc" tavikcan-sim --replay-format ''
expect "--help" tavikcan-sim --he

[ "$failures" -eq 0 ] || exit 1
echo "passed"
