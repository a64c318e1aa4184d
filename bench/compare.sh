#!/usr/bin/env bash
# Usage: bench/compare.sh [N] [RUNS] [BASELINE]
#
# Joins two relations of N rows each (made by gen.py, kept in bench/data/N)
# with reljoin, with coreutils sort -u + join (in the C locale, its fastest,
# and in the C.UTF-8 locale), with DuckDB (npm @duckdb/node-api, default
# threads, SELECT DISTINCT ... NATURAL JOIN to a CSV file; its time includes
# starting Node.js) and, up to 10^6 rows, with sqlite3, and the I/O floor
# (cat reading the input and writing a report's worth of bytes to a new
# file), RUNS times each, taking turns, each writing a new file (its output of
# the turn before removed first). Checks that all give the same set of rows, then prints the
# median wall time, the peak memory (maximum resident set) and the time
# relative to reljoin; with MEDIANS=FILE in the environment, also appends
# "N,tool,wall,memory" lines to FILE (for bench/plot.py). With BASELINE,
# another reljoin binary (an earlier build) takes its turns too, and must
# write the same report byte for byte.
set -euo pipefail
n=${1:-1000000}
runs=${2:-5}
baseline=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
data=$here/data/$n

missing=()
command -v sqlite3 >/dev/null || missing+=(sqlite3)
command -v node >/dev/null || missing+=(nodejs npm)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then apt-get update -qq && apt-get install -y -qq "${missing[@]}"; fi
[ -f "$data/input.txt" ] || python3 "$here/gen.py" "$n" "$data"
[ -d "$here/node_modules/@duckdb/node-api" ] || npm install --prefix "$here" --no-audit --no-fund >/dev/null
cmake -S "$root" -B "$root/build" >/dev/null && cmake --build "$root/build" -j2 --target reljoin >/dev/null
bin=$root/build/reljoin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/sqlite.sql" <<SQL
.mode csv
.import $data/parts.csv a
.import $data/supply.csv b
.output $work/sqlite.out
SELECT DISTINCT * FROM a NATURAL JOIN b;
SQL

tools=("reljoin" "sort -u + join, C" "sort -u + join, C.UTF-8" "sqlite3" "reljoin (baseline)" "duckdb"
       "duckdb, query only" "I/O floor: cat")
turns="0 1 2 5 7"
[ "$n" -le 1000000 ] && turns="$turns 3"  # sqlite3 takes minutes past that
[ -n "$baseline" ] && turns="$turns 4"
sortjoin='join -t, -1 1 -2 2 <(tail -n +2 "$0/parts.csv" | sort -t, -u -k1,1 -k2) <(tail -n +2 "$0/supply.csv" | sort -t, -u -k2,2 -k1) >"$1"'
outputs=(reljoin sortc sortu sqlite baseline duckdb "" floor)
run() {
  # Every tool writes a new file, as the floor does: replacing a report of
  # 10^7 rows a side makes the kernel free the old one's 818 MB, 0.4 to 0.5 s
  # on this file system, which is not the tool's work.
  rm -f "$work/${outputs[$1]}.out"
  # The wall time to the microsecond from the shell's clock (time's %e has
  # 10 ms steps, a quarter of the I/O floor at 10^6 rows), the peak memory
  # from time.
  local start=$EPOCHREALTIME
  case $1 in
    0) /usr/bin/time -f '%M' -o "$work/t" "$bin" "$data/input.txt" "$work/reljoin.out" ;;
    1) LC_ALL=C /usr/bin/time -f '%M' -o "$work/t" bash -c "$sortjoin" "$data" "$work/sortc.out" ;;
    2) LC_ALL=C.UTF-8 /usr/bin/time -f '%M' -o "$work/t" bash -c "$sortjoin" "$data" "$work/sortu.out" ;;
    3) /usr/bin/time -f '%M' -o "$work/t" sqlite3 <"$work/sqlite.sql" ;;
    4) /usr/bin/time -f '%M' -o "$work/t" "$baseline" "$data/input.txt" "$work/baseline.out" ;;
    5) /usr/bin/time -f '%M' -o "$work/t" node "$here/duckdb.mjs" "$work/duckdb.out" pid,pname,weight,sid,qty \
         "$data/parts.csv" "$data/supply.csv" 2>"$work/duckdb.query" ;;
    # The least any tool must do: read the input, and write a report's worth
    # of bytes to a new file (reljoin's report, from the file cache).
    7) /usr/bin/time -f '%M' -o "$work/t" bash -c 'cat "$1" >/dev/null && cat "$2" >"$3"' floor \
         "$data/input.txt" "$work/reljoin.out" "$work/floor.out" ;;
  esac
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}') $(cat "$work/t")"
}

declare -A wall mem
read -r -a order <<<"$turns"
for ((r = 0; r < runs; r++)); do
  # Each round starts one tool further on: on a VM, a run pays for the memory
  # the run before it freed, so no tool always follows the same one.
  for ((k = 0; k < ${#order[@]}; k++)); do
    t=${order[(k + r) % ${#order[@]}]}
    read -r w m < <(run "$t")
    wall[$t]+="$w "
    mem[$t]+="$m "
    if [ "$t" = 5 ]; then  # DuckDB's own time, without starting Node.js
      wall[6]+="$(tail -1 "$work/duckdb.query") "
      mem[6]+="$m "
    fi
  done
done

# The same set of rows from every tool.
export LC_ALL=C
awk 'f; /^result\(/ {f = 1}' "$work/reljoin.out" | sort >"$work/reljoin.rows"
outs="sortc sortu duckdb"
[ "$n" -le 1000000 ] && outs="$outs sqlite"
for out in $outs; do
  sort "$work/$out.out" >"$work/$out.rows"
  cmp -s "$work/reljoin.rows" "$work/$out.rows" || { echo "rows differ: reljoin and $out" >&2; exit 1; }
done
if [ -n "$baseline" ]; then
  cmp -s "$work/reljoin.out" "$work/baseline.out" || { echo "reports differ: reljoin and the baseline" >&2; exit 1; }
fi

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
base=$(echo "${wall[0]}" | median)
echo "N=$n rows per relation, $(wc -c <"$data/input.txt") bytes of input, $(wc -l <"$work/reljoin.rows") result rows, median of $runs runs"
printf '%-26s %10s %12s %10s\n' tool "wall (s)" "memory (MB)" "x reljoin"
for t in $turns 6; do
  w=$(echo "${wall[$t]}" | median)
  m=$(echo "${mem[$t]}" | median)
  printf '%-26s %10s %12d %10.2f\n' "${tools[$t]}" "$w" $((m / 1024)) "$(awk -v w="$w" -v b="$base" 'BEGIN {print w / b}')"
  [ -z "${MEDIANS:-}" ] || echo "$n,\"${tools[$t]}\",$w,$((m / 1024))" >>"$MEDIANS"
done
