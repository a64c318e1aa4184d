#!/bin/sh
# Runs a cross-built program under its emulator: emulated_run.sh [--says-why]
# LOG EMULATOR PROGRAM ARG... with the program's status and output.
#
# Wine itself sometimes fails to start a process, or loses it, under load (a
# connection to its server reset, an address range it could not reserve),
# and ends the run with status 1, saying so on standard error in a line
# beginning "wine". A run may also end with status 1 and nothing said: about
# one run of reljoin --check in 1500 under Wine, never under strace or with
# Wine's errors shown, and not explained. Such a run is tried again, twice
# at most. A line from the program itself is never taken for Wine's; nor is
# silence, unless --says-why tells that the program never ends with status
# 1 without a line on standard error (reljoin's status 1 is a wrong usage,
# always told; a test program's is a test failed, told on standard output).
# Each retry is noted in LOG, so that it is seen.
saysWhy=
[ "$1" = --says-why ] && saysWhy=1 && shift
log=$1 emulator=$2
shift 2
errors=$(mktemp) || exit 125
trap 'rm -f "$errors"' EXIT
for try in 1 2 3; do
  "$emulator" "$@" 2>"$errors"
  status=$?
  first=$(head -n 1 "$errors")
  [ "$status" -eq 1 ] && [ "$try" -lt 3 ] || break
  if [ -s "$errors" ]; then
    case $first in
      wine*Unhandled*) break ;;  # the program crashed: that is for the test to see
      wine*) ;;
      *) break ;;
    esac
  else
    [ -n "$saysWhy" ] || break
    first="(nothing on standard error)"
  fi
  echo "$*: $first" >>"$log"
done
cat "$errors" >&2
exit "$status"
