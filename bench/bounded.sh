#!/usr/bin/env bash
# Usage: bench/bounded.sh [N] [RUNS] [BUDGET]
#
# Joins within a memory budget: two relations of N rows a side (default
# 10^7, made by gen_rows.cpp with CSV copies, kept in bench/data/rows-N),
# joined by reljoin -S BUDGET (default 100M), by DuckDB with
# memory_limit = '500MB' (the least it runs this join in here) and with the
# same budget, and by sort -S BUDGET -u + join in the C locale; and by
# reljoin with no option, for the time it is measured against. RUNS times
# each (default 3), the tools taking turns, each run after a pause of 2 s.
# Checks that all give the same set of rows (and reljoin the same report with
# and without the budget), then prints the median wall time and the peak
# memory (maximum resident set; DuckDB's includes Node.js).
set -euo pipefail
n=${1:-10000000}
runs=${2:-3}
budget=${3:-100M}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
data=$here/data/rows-$n
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }
command -v node >/dev/null || { apt-get update -qq && apt-get install -y -qq nodejs npm; }
[ -d "$here/node_modules/@duckdb/node-api" ] || npm install --prefix "$here" --no-audit --no-fund >/dev/null
cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 --target reljoin >/dev/null
bin=$root/build/reljoin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$data" "$work/spill"
if [ ! -f "$data/parts.csv" ]; then
  g++ -O2 -o "$work/gen_rows" "$here/gen_rows.cpp"
  "$work/gen_rows" "$n" "$data" csv
fi
# Megabytes of a budget such as 100M or 1G, for sort (which takes K by default).
budget_mb=$(awk -v b="$budget" 'BEGIN { u = substr(b, length(b)); v = substr(b, 1, length(b) - 1) + 0;
                                        print (u == "G" ? v * 1024 : (u == "K" ? int(v / 1024) : v)) }')

tools=("reljoin -S $budget" "reljoin, no budget" "DuckDB, memory_limit 500MB" "DuckDB, memory_limit $budget"
       "sort -S $budget -u + join, C")
sortjoin='join -t, -1 1 -2 2 <(tail -n +2 "$0/parts.csv" | sort -S "$2" -T "$3" -t, -u -k1,1 -k2) <(tail -n +2 "$0/supply.csv" | sort -S "$2" -T "$3" -t, -u -k2,2 -k1) >"$1"'
outputs=(bounded reljoin duckdb duckdb-budget sort)
run() {
  rm -f "$work/${outputs[$1]}.out"  # each writes a new file, as compare.sh's tools do
  case $1 in
    0) /usr/bin/time -f '%e %M' -o "$work/t" "$bin" -S "$budget" -T "$work/spill" "$data/input.txt" "$work/bounded.out" ;;
    1) /usr/bin/time -f '%e %M' -o "$work/t" "$bin" "$data/input.txt" "$work/reljoin.out" ;;
    2) DUCKDB_MEMORY_LIMIT=500MB DUCKDB_TEMP="$work/spill" /usr/bin/time -f '%e %M' -o "$work/t" \
         node "$here/duckdb.mjs" "$work/duckdb.out" pid,pname,weight,sid,qty "$data/parts.csv" "$data/supply.csv" \
         2>/dev/null || echo "- -" >"$work/t" ;;
    3) DUCKDB_MEMORY_LIMIT="${budget_mb}MB" DUCKDB_TEMP="$work/spill" /usr/bin/time -f '%e %M' -o "$work/t" \
         node "$here/duckdb.mjs" "$work/duckdb-budget.out" pid,pname,weight,sid,qty "$data/parts.csv" \
         "$data/supply.csv" 2>/dev/null || echo "- -" >"$work/t" ;;
    4) LC_ALL=C /usr/bin/time -f '%e %M' -o "$work/t" bash -c "$sortjoin" "$data" "$work/sort.out" "${budget_mb}M" \
         "$work/spill" ;;
  esac
  tail -1 "$work/t"
}

declare -A wall mem
for ((r = 0; r < runs; r++)); do
  for ((k = 0; k < ${#tools[@]}; k++)); do
    t=$(((k + r) % ${#tools[@]}))
    sleep 2
    read -r w m < <(run "$t")
    wall[$t]+="$w "
    mem[$t]+="$m "
  done
done

export LC_ALL=C
cmp -s "$work/bounded.out" "$work/reljoin.out" || { echo "reports differ: with and without the budget" >&2; exit 1; }
awk 'f; /^result\(/ {f = 1}' "$work/reljoin.out" | sort >"$work/reljoin.rows"
for out in sort duckdb duckdb-budget; do
  [ -s "$work/$out.out" ] || continue
  sort "$work/$out.out" >"$work/$out.rows"
  cmp -s "$work/reljoin.rows" "$work/$out.rows" || { echo "rows differ: reljoin and $out" >&2; exit 1; }
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : "-")}'; }
base=$(echo "${wall[1]}" | median)
echo "N=$n rows a side, $(wc -c <"$data/input.txt") bytes of input, budget $budget, median of $runs runs"
printf '%-34s %10s %12s %14s\n' tool "wall (s)" "memory (MB)" "x no budget"
for ((t = 0; t < ${#tools[@]}; t++)); do
  w=$(echo "${wall[$t]}" | median)
  m=$(echo "${mem[$t]}" | median)
  [ "$m" = - ] && { printf '%-34s %10s\n' "${tools[$t]}" "failed"; continue; }
  printf '%-34s %10s %12d %14.2f\n' "${tools[$t]}" "$w" $((m / 1024)) "$(awk -v w="$w" -v b="$base" 'BEGIN {print w / b}')"
done
