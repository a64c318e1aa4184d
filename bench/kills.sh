#!/usr/bin/env bash
# Usage: bench/kills.sh [RELJOIN] [ROWS] [KILLS]
#
# Kills runs of RELJOIN (default build/reljoin) with SIGKILL at random
# moments and counts what they leave: each run replaces a report of its own
# (the old report or the new one whole must stand after it), in a folder
# that must hold nothing else afterwards. The moments spread over the length
# of a clean run, from a third of it to a little past its end, where the
# report is written and takes its name. ROWS (default 10^6) rows a side come
# from gen.py; KILLS defaults to 100. Prints the kills that landed within a
# run, the reports found cut (must be 0) and the runs that left a file
# behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=${1:-$root/build/reljoin}
rows=${2:-1000000}
kills=${3:-100}
work=$(mktemp -d "$root/bench/data/kills.XXXXXX")  # on the disk the reports go to
trap 'rm -rf "$work"' EXIT
python3 "$here/gen.py" "$rows" "$work/data" >/dev/null
rm -f "$work/data/"*.csv
mkdir "$work/out"
"$bin" "$work/data/input.txt" "$work/out/report.txt"
whole=$(md5sum <"$work/out/report.txt")
start=$EPOCHREALTIME
"$bin" "$work/data/input.txt" "$work/out/report.txt"
clean_us=$(echo "($EPOCHREALTIME - $start) * 1000000 / 1" | bc)

landed=0 cut=0 left=0
for ((i = 0; i < kills; i++)); do
  if ((i % 2)); then echo old >"$work/out/report.txt"; fi
  before=$(md5sum <"$work/out/report.txt")
  at_us=$((clean_us / 3 + RANDOM * RANDOM % (clean_us * 3 / 4 + 1)))
  "$bin" "$work/data/input.txt" "$work/out/report.txt" &
  run=$!
  sleep "$(printf '%d.%06d' $((at_us / 1000000)) $((at_us % 1000000)))"
  kill -KILL $run 2>/dev/null || true
  status=0
  { wait $run; } 2>/dev/null || status=$?  # without the shell's word on the killed job
  [ $status -eq 137 ] && landed=$((landed + 1))
  now=$(md5sum <"$work/out/report.txt")
  [ "$now" = "$before" ] || [ "$now" = "$whole" ] || cut=$((cut + 1))
  extra=$(ls -A "$work/out" | grep -vx report.txt || true)
  if [ -n "$extra" ]; then
    left=$((left + 1))
    (cd "$work/out" && rm -f -- $extra)
  fi
done
echo "clean run: $((clean_us / 1000)) ms; kills: $kills, within a run: $landed; reports cut: $cut; runs that left a file: $left"
