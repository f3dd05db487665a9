#!/usr/bin/env bash
# The manual page the build wrote for a program:
#
#   bash manual_page_test.sh PROGRAM PAGE
#
# It renders without a warning (mandoc's lint where mandoc is there, groff's warnings,
# man -l), and it has every command, nested command and option the program's --help
# shows on any level: the help is parsed here, apart from the page's generator.
set -euo pipefail

program="${1:?usage: manual_page_test.sh PROGRAM PAGE}"
page="${2:?usage: manual_page_test.sh PROGRAM PAGE}"
name="$(basename "$program")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

[ -s "$page" ] || fail "no manual page $page"

if command -v mandoc >/dev/null; then
    mandoc -T lint "$page" >"$work/lint" 2>&1 || true
    [ ! -s "$work/lint" ] || { cat "$work/lint"; fail "mandoc -T lint finds faults"; }
fi
groff -man -Tutf8 -ww -z "$page" 2>"$work/groff" || fail "groff failed on $page"
[ ! -s "$work/groff" ] || { cat "$work/groff"; fail "groff warns about $page"; }
MANWIDTH=80 MANPAGER=cat man -l "$page" >"$work/rendered" 2>"$work/man" || fail "man -l failed"
[ ! -s "$work/man" ] || { cat "$work/man"; fail "man -l warns about $page"; }
grep -q "^NAME" "$work/rendered" || fail "man -l shows no NAME section"

# The commands a help lists ("Commands:" or "Subcommands:", then one per line).
commands_of() {
    "$program" "$@" --help | awk '/^(Sub)?[Cc]ommands:$/ { list = 1; next }
        list && /^  [a-z]/ { print $1; next } { list = 0 }'
}
# The long options a help lists.
options_of() {
    "$program" "$@" --help | grep -oE '^  (-[a-zA-Z],)?--[a-z][a-z0-9-]*' | sed 's/^.*--//'
}

check_level() {
    local path="$name${*:+ $*}"
    if [ $# -gt 0 ]; then
        grep -qxF ".SS \"$path\"" "$page" || fail "no subsection for '$path'"
    fi
    local option
    for option in $(options_of "$@"); do
        grep -qF "\\fB\\-\\-$option\\fR" "$page" || fail "'$path' lacks --$option"
    done
}

check_level
count=0
for command in $(commands_of); do
    check_level "$command"
    for nested in $(commands_of "$command"); do
        check_level "$command" "$nested"
    done
    count=$((count + 1))
done
echo "passed: $name's page has its options and $count commands"
