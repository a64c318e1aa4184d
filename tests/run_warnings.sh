#!/usr/bin/env bash
# Runs reljoin on CASE.in (in the current folder) with and without warnings:
# - plain: exit 0, nothing printed, exactly CASE.report;
# - -W: the same report, byte for byte, and exactly CASE.warnings on
#   standard error;
# - --check: no report, CASE.warnings again, exit 3 (0 when it is empty);
# - --strict: the same as --check, and an existing report left as it was.
# With RELJOIN_CRLF set (a Windows build), the report's lines must end with
# CR LF, and warnings are read without their carriage returns.
set -u
bin=$1 case=$2 out=$3
mkdir -p "$out"
expected() { if [ -n "${RELJOIN_CRLF:-}" ]; then sed 's/$/\r/' "$1"; else cat "$1"; fi; }
message() { tr -d '\r' <"$1"; }
fail() { echo "FAIL $case: $*"; exit 1; }
expected=$(cat "$case.warnings")
want=3
[ -s "$case.warnings" ] || want=0

"$bin" "$case.in" "$out/$case.plain" >"$out/$case.stdout" 2>"$out/$case.stderr" || fail "plain run: exit $?: $(cat "$out/$case.stderr")"
[ -s "$out/$case.stdout" ] || [ -s "$out/$case.stderr" ] && fail "the plain run printed: $(cat "$out/$case.stderr")"
expected "$case.report" >"$out/$case.expected"
cmp -s "$out/$case.expected" "$out/$case.plain" || fail "plain report differs"

"$bin" -W "$case.in" "$out/$case.warned" >"$out/$case.stdout" 2>"$out/$case.stderr" || fail "-W: exit $?: $(cat "$out/$case.stderr")"
cmp -s "$out/$case.plain" "$out/$case.warned" || fail "-W changed the report"
[ "$(message "$out/$case.stderr")" = "$expected" ] || fail "-W printed: $(message "$out/$case.stderr")"

"$bin" --check "$case.in" >"$out/$case.stdout" 2>"$out/$case.stderr"
status=$?
[ $status -eq $want ] || fail "--check: exit $status, expected $want: $(cat "$out/$case.stderr")"
[ "$(message "$out/$case.stderr")" = "$expected" ] && [ ! -s "$out/$case.stdout" ] || fail "--check printed otherwise"

echo old >"$out/$case.strict"
"$bin" --strict "$case.in" "$out/$case.strict" >"$out/$case.stdout" 2>"$out/$case.stderr"
status=$?
[ $status -eq $want ] || fail "--strict: exit $status, expected $want: $(cat "$out/$case.stderr")"
[ "$(message "$out/$case.stderr")" = "$expected" ] || fail "--strict printed otherwise"
if [ $want -eq 3 ]; then
  [ "$(cat "$out/$case.strict")" = old ] || fail "--strict changed the report"
else
  cmp -s "$out/$case.plain" "$out/$case.strict" || fail "--strict wrote another report"
fi
exit 0
