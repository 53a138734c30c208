#!/usr/bin/env bash
# lumenforge-sample-bracket into a folder that is not there yet: it makes the folder and
# writes the five exposures; a folder it cannot make is said so, with status 1.
# Usage: SampleBracketTest.sh <lumenforge-sample-bracket>
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" "$work/new/b" > "$work/out" || fail "status $? for a folder not there yet"
[ "$(ls "$work/new/b" | wc -l)" -eq 5 ] || fail "not five exposures: $(ls "$work/new/b")"
[ "$(wc -l < "$work/out")" -eq 5 ] || fail "not five paths printed"

touch "$work/file"
status=0
"$tool" "$work/file/b" 2> "$work/err" > /dev/null || status=$?
[ "$status" -eq 1 ] || fail "status $status under a plain file"
grep -q "cannot make the folder $work/file/b" "$work/err" || fail "$(cat "$work/err")"
echo PASS
