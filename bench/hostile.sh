#!/usr/bin/env bash
# Usage: bench/hostile.sh [BASELINE]
#
# Times reljoin on inputs shaped to make a careless join quadratic (made by
# hostile.py): headers of 10^4 and 10^5 columns, files of 2*10^4 and 8*10^4
# listed one-row relations, and 2*10^4 of them before a large relation (a
# block reserves room for the rest of the input). With BASELINE (another reljoin binary),
# times it too, capped at 300 s a run, and checks that both write the same
# report. For keys that all hash alike, see join_bench's
# BM_JoinCollidingKeys.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
baseline=${1:-}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }
cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 --target reljoin >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-28s %10s %10s %12s %12s\n' shape "input (KB)" "wall (s)" "memory (MB)" "baseline (s)"
for shape in "wide 10000" "wide 100000" "many 20000" "many 80000" "tail 20000"; do
  set -- $shape
  python3 "$here/hostile.py" "$1" "$2" "$work/in.txt"
  /usr/bin/time -f '%e %M' -o "$work/t" "$root/build/reljoin" "$work/in.txt" "$work/out.txt"
  read -r wall mem <"$work/t"
  base=-
  if [ -n "$baseline" ]; then
    if timeout 300 /usr/bin/time -f '%e' -o "$work/b" "$baseline" "$work/in.txt" "$work/base.txt"; then
      base=$(cat "$work/b")
      cmp -s "$work/out.txt" "$work/base.txt" || { echo "reports differ on $shape" >&2; exit 1; }
    else
      base=">300"
    fi
  fi
  printf '%-28s %10d %10s %12d %12s\n' "$1 $2" $(($(wc -c <"$work/in.txt") / 1024)) "$wall" $((mem / 1024)) "$base"
done
