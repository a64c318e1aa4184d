#!/usr/bin/env bash
# Usage: bench/budget.sh [BASELINE]
#
# Peak memory against the budget on inputs whose join takes more memory
# than their rows (made by hostile.py: right rows of 4 bytes and one key,
# of one column, a relation listed seven times, left rows that mostly
# repeat), each with -S 64M, 128M, 200M and 512M: a run holds its data within
# the budget, and the program's own few MB come on top. With BASELINE
# (another reljoin binary), its peaks too, and both reports compared.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
baseline=${1:-}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }
cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 --target reljoin >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak() {  # BINARY SIZE OUT: the run's peak in MB
  /usr/bin/time -f '%M' -o "$work/t" "$1" -S "$2" "$work/in.txt" "$3"
  echo $(($(cat "$work/t") / 1024))
}
printf '%-18s %10s %8s %12s %12s\n' shape "input (MB)" "-S" "peak (MB)" "baseline"
for shape in "onekey 8000000" "column 8000000" "listed 2000000" "repeats 8000000"; do
  set -- $shape
  python3 "$here/hostile.py" "$1" "$2" "$work/in.txt"
  for size in 64M 128M 200M 512M; do
    mine=$(peak "$root/build/reljoin" $size "$work/out.txt")
    base=-
    if [ -n "$baseline" ]; then
      base=$(peak "$baseline" $size "$work/base.txt")
      cmp -s "$work/out.txt" "$work/base.txt" || { echo "reports differ on $shape" >&2; exit 1; }
    fi
    printf '%-18s %10d %8s %12d %12s\n' "$1 $2" $(($(wc -c <"$work/in.txt") >> 20)) $size "$mine" "$base"
  done
done
