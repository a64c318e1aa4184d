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
awk 'BEGIN { srand(7); print "join(L, R)\n\nL(k int, v char(8))";
             for (i = 0; i < 20000; i++) printf "%d, v%d\n", int(rand() * 9000), i % 31;
             print "\nR(w int, k int)";
             for (i = 0; i < 20000; i++) printf "%d, %d\n", i % 4000, int(rand() * 9000) }' >in.txt
mkdir out
"$bin" in.txt expected.report || { echo "the clean run failed"; exit 1; }

# Each call with the error it fails with.
declare -A errors=(
  [read]=EIO [write]=ENOSPC [openat]=EMFILE [close]=EIO [rename]=EIO [linkat]=EIO
  [fchmod]=EPERM [fchown]=EPERM [clone]=EAGAIN [clone3]=EAGAIN [mmap]=ENOMEM [mremap]=ENOMEM
)
if [ "$sanitized" = sanitized ]; then
  for call in mmap mremap read openat close write; do unset "errors[$call]"; done
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fi

# The clean run's calls, per call and thread: k goes up to the most any
# thread made.
calls=$(IFS=,; echo "${!errors[*]}")
echo old >out/report.txt
strace -f -qq --seccomp-bpf -e trace="$calls" -o trace.txt "$bin" in.txt out/report.txt
declare -A most=()
while read -r count call; do most[$call]=$count; done < <(
  awk '$2 == "<..." { next }  # a call resumed: counted where it began
       { tid = $1; call = $2; sub(/\(.*/, "", call); n[call " " tid]++ }
       END { for (k in n) { split(k, p, " "); if (n[k] > m[p[1]]) m[p[1]] = n[k] } for (c in m) print m[c], c }' trace.txt)

failures=0 runs=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
for call in "${!errors[@]}"; do
  n=${most[$call]:-0}
  for ((k = 1; k <= n; k++)); do
    for when in "$k" "$k+"; do
      rm -rf out && mkdir out && echo old >out/report.txt
      strace -f -qq --seccomp-bpf -o /dev/null -e trace="$call" -e inject="$call:error=${errors[$call]}:when=$when" \
        "$bin" in.txt out/report.txt >stdout.txt 2>stderr.txt
      status=$?
      runs=$((runs + 1))
      what="$call fails at $when ($n in a clean run)"
      files=$(ls -A out | tr '\n' ' ')
      lines=$(wc -l <stderr.txt)
      if [ $status -eq 0 ]; then
        cmp -s out/report.txt expected.report || fail "$what: status 0 but the report differs"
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
      [ -s stdout.txt ] && fail "$what: printed on standard output"
    done
  done
done
echo "fault injection: $runs runs, $failures failed"
for call in "${!most[@]}"; do printf '%s:%s ' "$call" "${most[$call]}"; done
echo
[ "$failures" -eq 0 ]
