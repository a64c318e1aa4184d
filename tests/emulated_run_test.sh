#!/usr/bin/env bash
# Usage: emulated_run_test.sh
# Which runs emulated_run.sh tries again: an emulator that fails once with
# status 1, saying a given line on standard error (or nothing), then runs
# the program. Only Wine's failures may be retried, and silence only with
# --says-why; the program's own messages and crashes never are.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/emulator" <<'SH'
#!/bin/sh
tries=$(cat "$TRIES" 2>/dev/null || echo 0)
echo $((tries + 1)) >"$TRIES"
if [ "$tries" -eq 0 ]; then
  [ -n "$SAY" ] && echo "$SAY" >&2
  exit 1
fi
"$@"
SH
chmod +x "$work/emulator"
failures=0
# flag | first line on standard error | tries expected | status expected
while IFS='|' read -r flag say tries status; do
  rm -f "$work/tries" "$work/log"
  TRIES=$work/tries SAY=$say sh "$here/emulated_run.sh" $flag "$work/log" "$work/emulator" echo ran >"$work/out" 2>"$work/err"
  got=$?
  logged=$(cat "$work/log" 2>/dev/null | wc -l)
  if [ "$(cat "$work/tries")" != "$tries" ] || [ "$got" != "$status" ] || [ "$logged" -ne $((tries - 1)) ]; then
    echo "FAIL [$flag] '$say': $(cat "$work/tries") tries, status $got, $logged logged; expected $tries, $status"
    failures=$((failures + 1))
  fi
  # What a run said stays said: the first try's line when it was not retried.
  if [ "$tries" = 1 ] && [ "$(cat "$work/err")" != "$say" ]; then
    echo "FAIL [$flag] '$say': standard error '$(cat "$work/err")'"
    failures=$((failures + 1))
  fi
done <<'CASES'
||1|1
|wine client error:4: recvmsg: Connection reset by peer|2|0
|wine: could not load kernel32.dll, status c0000135|2|0
|reljoin: usage|1|1
|usage: reljoin --check INPUT|1|1
|wine: Unhandled page fault on read access to 0000000000000000|1|1
--says-why||2|0
--says-why|wine client error:4: recvmsg: Connection reset by peer|2|0
--says-why|reljoin: unknown option '-x'|1|1
--says-why|wine: Unhandled exception 0xc0000005|1|1
CASES
# A program that keeps failing as Wine does: three tries, then its status.
rm -f "$work/log"
cat >"$work/always" <<'SH'
#!/bin/sh
echo "wine client error:4: read: Connection reset by peer" >&2
exit 1
SH
chmod +x "$work/always"
sh "$here/emulated_run.sh" "$work/log" "$work/always" echo ran 2>/dev/null
got=$?
[ "$got" -eq 1 ] && [ "$(wc -l <"$work/log")" -eq 2 ] || { echo "FAIL: always lost: status $got"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "emulated_run: all cases passed"
