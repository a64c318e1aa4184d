#!/bin/sh
# Runs a cross-built program under its emulator: emulated_run.sh LOG
# EMULATOR PROGRAM ARG... with the program's status and output.
#
# Wine itself sometimes fails to start a process, or loses it, under load (a
# connection to its server reset, an address range it could not reserve):
# it then says so on standard error in a line beginning "wine" and ends the
# run with status 1. Such a run is tried again, twice at most. The program's
# own messages begin otherwise ("reljoin:", "usage:"), so a wrong usage is
# never retried. Each retry is noted in LOG, so that it is seen.
log=$1 emulator=$2
shift 2
errors=$(mktemp) || exit 125
trap 'rm -f "$errors"' EXIT
for try in 1 2 3; do
  "$emulator" "$@" 2>"$errors"
  status=$?
  first=$(head -n 1 "$errors")
  [ "$status" -eq 1 ] && [ "$try" -lt 3 ] || break
  case $first in
    wine*Unhandled*) break ;;  # the program crashed: that is for the test to see
    wine*) echo "$*: $first" >>"$log" ;;
    *) break ;;
  esac
done
cat "$errors" >&2
exit "$status"
