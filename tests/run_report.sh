#!/usr/bin/env bash
# Runs reljoin on CASE.in (in the current folder) and checks the outcome:
# with CASE.report, exit 0, nothing printed, and a report of exactly those bytes;
# with CASE.err, exit 2, exactly that on standard error, and no report.
# With RELJOIN_CRLF set (a Windows build), the report's lines must end with
# CR LF, and messages are read without their carriage returns.
set -u
bin=$1 case=$2 out=$3
mkdir -p "$out"
expected() { if [ -n "${RELJOIN_CRLF:-}" ]; then sed 's/$/\r/' "$1"; else cat "$1"; fi; }
message() { tr -d '\r' <"$1"; }
report=$out/$case.report
rm -f "$report"
"$bin" "$case.in" "$report" >"$out/$case.stdout" 2>"$out/$case.stderr"
status=$?
fail() { echo "FAIL $case: $*"; exit 1; }
[ -s "$out/$case.stdout" ] && fail "printed on standard output: $(head -c 200 "$out/$case.stdout")"
if [ -f "$case.report" ]; then
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$out/$case.stderr")"
  [ -s "$out/$case.stderr" ] && fail "printed on standard error: $(cat "$out/$case.stderr")"
  expected "$case.report" >"$out/$case.expected"
  cmp -s "$out/$case.expected" "$report" || { diff <(od -c "$out/$case.expected") <(od -c "$report") | head -40; fail "report differs"; }
elif [ -f "$case.err" ]; then
  [ "$status" -eq 2 ] || fail "exit status $status, expected 2: $(cat "$out/$case.stderr")"
  message "$out/$case.stderr" | cmp -s "$case.err" - || fail "standard error: '$(cat "$out/$case.stderr")', expected '$(cat "$case.err")'"
  [ -e "$report" ] && fail "a report was written"
else
  fail "neither $case.report nor $case.err"
fi
exit 0
