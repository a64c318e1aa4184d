#!/usr/bin/env bash
# Usage: bench/growth.sh [RUNS] [SIZES...]
#
# Time per input row from 10^5 to 10^8 rows a side: generates gen.py's shape
# of data for each size (bench/gen_rows.cpp, kept in bench/data/rows-N), runs
# reljoin on every size RUNS times (default 3), the sizes taking turns, and
# prints the median wall time, the time per input row relative to 10^6, and
# the peak memory relative to the input. 10^8 rows a side need about 4.3 GB
# of input, 8 GB of report and 10 GB of memory; give the sizes to leave them
# out. Each report is deleted after its run; the data stay for later runs
# (rm -r bench/data/rows-* when done: 6 GB up to 10^8).
set -euo pipefail
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 10000000 30000000 100000000)
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }
cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 --target reljoin >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/gen_rows" "$here/gen_rows.cpp"
for n in "${sizes[@]}"; do
  mkdir -p "$here/data/rows-$n"
  [ -f "$here/data/rows-$n/input.txt" ] || "$work/gen_rows" "$n" "$here/data/rows-$n"
done

declare -A wall mem
for ((r = 0; r < runs; r++)); do
  # Each round starts one size further on, as in compare.sh, so that no size
  # always follows the same one: a run may pay for the memory and the report
  # the run before it left (10^5 rows, always right after 10^8, read 0.076
  # and 0.081 s in two runs, against 0.045 to 0.064 s in runs of their own).
  for ((k = 0; k < ${#sizes[@]}; k++)); do
    n=${sizes[(k + r) % ${#sizes[@]}]}
    # /usr/bin/time gives the peak memory; its wall time has 10 ms steps, too
    # coarse at 10^5 rows, so the shell's clock gives that.
    # A pause before each run, for the machine to settle after the one
    # before: 10^5 rows right after 10^8 once took 80 to 103 ms three times
    # in a row, against 36 to 48 ms.
    sleep 3
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/t" "$root/build/reljoin" "$here/data/rows-$n/input.txt" "$work/report.txt"
    w=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f", b - a}')
    read -r m <"$work/t"
    wall[$n]+="$w "
    mem[$n]+="$m "
    rm -f "$work/report.txt"
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
base=""
for n in "${sizes[@]}"; do [ "$n" = 1000000 ] && base=$(echo "${wall[$n]}" | median); done
printf '%-12s %12s %10s %16s %12s %14s\n' "rows a side" "input (MB)" "wall (s)" "per row vs 10^6" "memory (MB)" "memory/input"
for n in "${sizes[@]}"; do
  w=$(echo "${wall[$n]}" | median)
  m=$(echo "${mem[$n]}" | median)
  bytes=$(wc -c <"$here/data/rows-$n/input.txt")
  ratio=-
  [ -n "$base" ] && ratio=$(awk -v w="$w" -v b="$base" -v n="$n" 'BEGIN {printf "%.2f", (w / n) / (b / 1000000)}')
  printf '%-12s %12d %10s %16s %12d %14.2f\n' "$n" $((bytes / 1000000)) "$w" "$ratio" $((m / 1024)) \
    "$(awk -v m="$m" -v b="$bytes" 'BEGIN {print m * 1024 / b}')"
done
