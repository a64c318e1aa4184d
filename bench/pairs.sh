#!/usr/bin/env bash
# Usage: bench/pairs.sh BUILD_A BUILD_B INPUT [PAIRS]
#
# Runs two reljoin binaries on INPUT in PAIRS pairs (16 by default), the
# first of each pair alternating (A B, B A, ...): on a VM a run gains from
# the memory the run before it freed, so a fixed order measures the order.
# Every run writes a new report. Checks that both builds write the same
# report, then prints each build's mean wall time, the mean of the pairs'
# differences (A - B) with its standard deviation and standard error, and
# each build's peak memory.
set -euo pipefail
[ $# -ge 3 ] || { sed -n 2,10p "$0" >&2; exit 2; }
a=$1
b=$2
input=$3
pairs=${4:-16}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 1; i <= pairs; i++)); do
  if ((i % 2)); then order="A B"; else order="B A"; fi
  for x in $order; do
    if [ "$x" = A ]; then bin=$a; else bin=$b; fi
    rm -f "$work/$x.out"
    # The wall time to the microsecond from the shell's clock (time's %e
    # has 10 ms steps, as much as a change at 10^6 rows may win), the peak
    # memory from time.
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/t" "$bin" "$input" "$work/$x.out"
    end=$EPOCHREALTIME
    echo "$i $x $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}') $(cat "$work/t")" >>"$work/log"
  done
done
cmp -s "$work/A.out" "$work/B.out" || { echo "reports differ" >&2; exit 1; }
awk -v n="$pairs" '
  { t[$1 " " $2] = $3; if ($4 > m[$2]) m[$2] = $4 }
  END {
    for (i = 1; i <= n; i++) { d = t[i " A"] - t[i " B"]; s += d; ss += d * d; sa += t[i " A"]; sb += t[i " B"] }
    mean = s / n; sd = sqrt(ss / n - mean * mean)
    printf "A %.4f s, B %.4f s; A - B %.4f s (sd %.4f, se %.4f); peak A %d MB, B %d MB\n",
      sa / n, sb / n, mean, sd, sd / sqrt(n), m["A"] / 1024, m["B"] / 1024
  }' "$work/log"
