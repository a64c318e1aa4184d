#!/usr/bin/env bash
# Usage: bench/warnings.sh [RUNS] [BIN]
#
# What asking for warnings costs: reljoin plain, with -W and with --check, on
# inputs where every row or every relation gives a warning: two relations
# whose rows are all one value short (4*10^5 and 4*10^6 rows in all), and
# 2*10^5 one-row relations of one name. Prints the median wall time and peak
# memory of each, and their ratio to the plain run's.
set -euo pipefail
runs=${1:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=${2:-$root/build/reljoin}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }
[ -n "${2:-}" ] || { cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 --target reljoin >/dev/null; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

short() {  # N rows in all, in two relations, each row one value short
  awk -v n="$1" 'BEGIN { print "join(A, B)\n\nA(k int, v int, w int)"; for (i = 0; i < n / 2; i++) print i % 1000 ", " i;
                         print "\nB(k int, x int, y int)"; for (i = 0; i < n / 2; i++) print i % 1000 ", " i }'
}
samename() {  # N one-row relations of one name, two of them listed
  awk -v n="$1" 'BEGIN { print "join(R, S)\n"; for (i = 0; i < n; i++) print "R(x int, y int)\n" i ", " i "\n";
                         print "S(x int, z int)\n1, 2" }'
}
short 400000 >"$work/short-4e5.txt"
short 4000000 >"$work/short-4e6.txt"
samename 200000 >"$work/samename-2e5.txt"

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf '%-16s %8s %10s %10s %12s %10s %10s\n' input "MB" mode "wall (s)" "memory (MB)" "x time" "x memory"
for input in short-4e5 short-4e6 samename-2e5; do
  declare -A wall=() mem=()
  for ((r = 0; r < runs; r++)); do
    for mode in plain -W --check; do
      case $mode in
        plain) args=("$work/$input.txt" "$work/out.txt") ;;
        -W) args=(-W "$work/$input.txt" "$work/out.txt") ;;
        --check) args=(--check "$work/$input.txt") ;;
      esac
      /usr/bin/time -f '%e %M' -o "$work/t" "$bin" "${args[@]}" 2>/dev/null || true
      read -r w m < <(tail -1 "$work/t")  # after "Command exited with non-zero status 3"
      wall[$mode]+="$w "
      mem[$mode]+="$m "
    done
  done
  base_w=$(echo "${wall[plain]}" | median)
  base_m=$(echo "${mem[plain]}" | median)
  for mode in plain -W --check; do
    w=$(echo "${wall[$mode]}" | median)
    m=$(echo "${mem[$mode]}" | median)
    printf '%-16s %8d %10s %10s %12d %10.2f %10.2f\n' "$input" $(($(wc -c <"$work/$input.txt") / 1000000)) "$mode" "$w" \
      $((m / 1024)) "$(awk -v a="$w" -v b="$base_w" 'BEGIN {print (b > 0 ? a / b : 0)}')" \
      "$(awk -v a="$m" -v b="$base_m" 'BEGIN {print a / b}')"
  done
done
