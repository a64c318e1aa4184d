#!/usr/bin/env bash
# Usage: fault_injection.sh REJOIN [sanitized]
#
# Every system call the tool makes may fail: for each call below, and for
# every k up to the number of such calls in a clean run, the run is repeated
# with the k-th call failing, and again with every call from the k-th on
# failing (strace counts calls per thread). Each run must end with the exact
# report and status 0, or with status 2, at most one line on standard error,
# the old report as it was and nothing else in its folder: never a signal, an
# abort or a cut report. Under a sanitizer ("sanitized"), the calls that the
# dynamic loader makes before main (reads, opens, closes) and the sanitizer
# makes for itself (memory from mmap; writes to a pipe it expects to fail in
# its own way) are not ours to test, so those are left out; and the leak
# checker, which cannot stop the process's threads under strace, is off.
set -u
bin=$(readlink -f "$1")
sanitized=${2:-}
command -v strace >/dev/null || { echo "strace is missing (Debian: strace)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Large enough that the reading and the join use their helper threads (a
# block over 256 KiB, sides over 8,192 rows), with repeats on both sides.
gen() {
  awk -v n="$1" 'BEGIN { srand(7); print "join(L, R)\n\nL(k int, v char(8))";
             for (i = 0; i < n; i++) printf "%d, v%d\n", int(rand() * 9000), i % 31;
             print "\nR(w int, k int)";
             for (i = 0; i < n; i++) printf "%d, %d\n", i % 4000, int(rand() * 9000) }'
}
gen 20000 >in.txt
gen 60000 >spill.txt
# A right side of several huge pages, given back as it is grouped.
awk 'BEGIN { srand(3); print "join(L, R)\n\nL(k int)"; for (i = 0; i < 2000; i++) print i;
             print "\nR(k int, note char(24))";
             for (i = 0; i < 300000; i++) printf "%d, %s%d\n", int(rand() * 4000), "a note of some length ", i % 7 }' >given.txt
# A report of 4 MB from a small input, past a share of -S 2M: most of it
# written past the page cache.
awk 'BEGIN { print "join(L, R)\n\nL(k int, a char(8))"; for (i = 0; i < 600; i++) printf "1, a%d\n", i;
             print "\nR(k int, b char(8))"; for (i = 0; i < 600; i++) printf "1, b%d\n", i }' >past.txt
awk 'BEGIN { srand(5); print "k,v,note"; for (i = 0; i < 20000; i++) printf "%d,\"v, %d\",n%d\n", int(rand() * 9000), i % 31, i }' >in.csv
mkdir out spill
"$bin" in.txt expected.report || { echo "the clean run failed"; exit 1; }
"$bin" --import T in.csv expected-import.txt || { echo "the clean import failed"; exit 1; }
"$bin" spill.txt expected-spill.report || { echo "the clean run failed"; exit 1; }
"$bin" given.txt expected-given.report || { echo "the clean run failed"; exit 1; }
"$bin" past.txt expected-past.report || { echo "the clean run failed"; exit 1; }

# Each call with the error it fails with.
declare -A errors=(
  [read]=EIO [write]=ENOSPC [openat]=EMFILE [close]=EIO [rename]=EIO [linkat]=EIO
  [fchmod]=EPERM [fchown]=EPERM [clone]=EAGAIN [clone3]=EAGAIN [mmap]=ENOMEM [mremap]=ENOMEM [pread64]=EIO
  [rt_sigprocmask]=EINVAL [madvise]=EINVAL [fstatfs]=EIO [sync_file_range]=EIO [fcntl]=EINVAL
)
if [ "$sanitized" = sanitized ]; then
  for call in mmap mremap madvise read openat close write; do unset "errors[$call]"; done
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fi
calls=$(IFS=,; echo "${!errors[*]}")

# most TRACE: "COUNT CALL" lines, the most calls of each that one thread made.
most() {
  awk '$2 == "<..." { next }  # a call resumed: counted where it began
       { tid = $1; call = $2; sub(/\(.*/, "", call); n[call " " tid]++ }
       END { for (k in n) { split(k, p, " "); if (n[k] > m[p[1]]) m[p[1]] = n[k] } for (c in m) print m[c], c }' "$1"
}
# A binary linked dynamically makes calls before main, the loader's, which
# are not ours to test: as many as a run that only prints its version makes.
declare -A loader=()
if ldd "$bin" >/dev/null 2>&1; then
  strace -f -qq --seccomp-bpf -e trace="$calls" -o version.txt "$bin" --version >/dev/null
  while read -r count call; do loader[$call]=$count; done < <(most version.txt)
fi

failures=0 runs=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# scenario NAME INPUT EXPECTED SAMPLE ARGS...: every call of the list (or of
# $only, where set) failing at each k (SAMPLE: every k up to 32 and every
# 32nd past that, for the calls made by the hundred), then from k on.
scenario() {
  local name=$1 input=$2 expected=$3 sample=$4
  shift 4
  echo old >out/report.txt
  strace -f -qq --seccomp-bpf -e trace="$calls" -o trace.txt "$bin" "$@" "$input" out/report.txt
  declare -A most=()
  while read -r count call; do most[$call]=$count; done < <(most trace.txt)
  for call in ${only:-"${!errors[@]}"}; do
    [ -n "${errors[$call]:-}" ] || continue
    local n=${most[$call]:-0}
    for ((k = ${loader[$call]:-0} + 1; k <= n; k++)); do
      if [ "$sample" = sample ] && [ $k -gt 32 ] && [ $((k % 32)) -ne 0 ] && [ $k -ne $n ]; then continue; fi
      for when in "$k" "$k+"; do
        rm -rf out spill && mkdir out spill && echo old >out/report.txt
        strace -f -qq --seccomp-bpf -o /dev/null -e trace="$call" -e inject="$call:error=${errors[$call]}:when=$when" \
          "$bin" "$@" "$input" out/report.txt >stdout.txt 2>stderr.txt
        local status=$?
        runs=$((runs + 1))
        local what="$name: $call fails at $when ($n in a clean run)"
        local files lines
        files=$(ls -A out | tr '\n' ' ')
        lines=$(wc -l <stderr.txt)
        if [ $status -eq 0 ]; then
          cmp -s out/report.txt "$expected" || fail "$what: status 0 but the report differs"
          [ -s stderr.txt ] && fail "$what: status 0 but it printed: $(head -c 300 stderr.txt)"
        elif [ $status -eq 2 ]; then
          [ "$(cat out/report.txt)" = old ] || fail "$what: status 2 and the old report changed"
          [ "$lines" -le 1 ] || fail "$what: $lines lines on standard error: $(head -c 300 stderr.txt)"
          # Only a failing write may keep the message from being written.
          [ -s stderr.txt ] || [ "$call" = write ] || fail "$what: status 2 without a message"
        else
          fail "$what: status $status: $(head -c 300 stderr.txt)"
        fi
        [ "$files" = "report.txt " ] || fail "$what: the folder holds $files"
        [ -z "$(ls -A spill)" ] || fail "$what: the spill folder holds $(ls -A spill | tr '\n' ' ')"
        [ -s stdout.txt ] && fail "$what: printed on standard output"
      done
    done
  done
  printf '%s: ' "$name"
  for call in "${!most[@]}"; do printf '%s:%s ' "$call" "${most[$call]}"; done
  echo
}

scenario "in memory" in.txt expected.report all
# Past the budget: every listed relation spilled, both joins' sides split.
scenario "spilled" spill.txt expected-spill.report sample -S 2M -T spill
# The report past a share of the budget, written past the page cache, its
# blocks on helper threads; then on a file system that refuses such writes
# once they have begun, where the rest goes through the cache.
only="write fcntl clone clone3" scenario "past the cache" past.txt expected-past.report all -S 2M
# On one thread every block is written in turn on it, so that the k-th
# block's write fails, for every k (strace counts calls per thread).
only="write fcntl" scenario "past the cache, one thread" past.txt expected-past.report all -S 2M --parallel=1
if [ -n "${errors[write]:-}" ]; then  # not under a sanitizer
  errors[write]=EINVAL
  only=write scenario "past the cache refused" past.txt expected-past.report all -S 2M --parallel=1
  errors[write]=ENOSPC
fi
# A CSV file imported as a relation block, written to a file in place.
scenario "import" in.csv expected-import.txt sample --import T
# The right side's memory given back as the grouping passes it.
only=madvise scenario "given back" given.txt expected-given.report sample
echo "fault injection: $runs runs, $failures failed"
[ "$failures" -eq 0 ]
