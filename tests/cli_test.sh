#!/usr/bin/env bash
# Usage: cli_test.sh REJOIN [sanitized]
# The command line and the file system around reljoin: arguments, inputs and
# reports that cannot be opened or written, kills and resource limits. Every
# failure must be one line on standard error, a non-zero status, the previous
# report exactly as it was, and no other file left behind. With "sanitized",
# the binary carries a sanitizer, which cannot run under an address-space
# limit: the memory sweep is skipped.
set -u
bin=$(readlink -f "$1")
sanitized=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"
cp "$bin" ./reljoin
printf 'join(A)\n\nA(x int)\n1\n' >in.txt
printf 'join(A)\n\nA(x int\n1\n\nresult(x int\n1\n' >good.report
failures=0

# Root reads and writes through permissions, so permission cases run as nobody.
as_user() {
  if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}

# check NAME STATUS STDERR COMMAND...: runs COMMAND, compares status and
# standard error, and requires standard output to stay empty.
check() {
  local name=$1 status=$2 expected=$3
  shift 3
  "$@" >out.stdout 2>out.stderr
  local got=$?
  local err
  err=$(cat out.stderr)
  if [ "$got" -ne "$status" ] || [ "$err" != "$expected" ] || [ -s out.stdout ]; then
    echo "FAIL $name: status $got (expected $status), stderr '$err' (expected '$expected'), stdout '$(cat out.stdout)'"
    failures=$((failures + 1))
  fi
}
absent() { if [ -e "$2" ]; then echo "FAIL $1: $2 exists"; failures=$((failures + 1)); fi; }
same() { if ! cmp -s "$2" "$3"; then echo "FAIL $1: $3 differs from $2"; failures=$((failures + 1)); fi; }
files() { ls -A "$@" | tr '\n' ' '; }
only() {  # only NAME FOLDER FILE...: the folder holds exactly these files
  local name=$1 folder=$2
  shift 2
  local want got
  want=$(for file in "$@"; do echo "$file"; done | sort | tr '\n' ' ')
  got=$(ls -A "$folder" | sort | tr '\n' ' ')
  [ "$want" = "$got" ] || { echo "FAIL $name: $folder holds '$got', expected '$want'"; failures=$((failures + 1)); }
}

usage="usage: reljoin [OPTION]... INPUT REPORT
Try 'reljoin --help' for more information."
check no-arguments 1 "$usage" ./reljoin
check one-argument 1 "$usage" ./reljoin in.txt
check three-arguments 0 "" ./reljoin in.txt out.txt extra.txt
same three-arguments good.report out.txt
absent three-arguments extra.txt

# Further operands are ignored, and said so when warnings are asked for: a
# pattern of the shell such as tables*.txt replaces the second file it names.
check extra-operands-warned 0 "reljoin: warning: 'extra.txt', 'more.txt' are ignored: reljoin reads INPUT (in.txt) and replaces REPORT (out.txt), and takes no more operands" ./reljoin -W in.txt out.txt extra.txt more.txt
same extra-operands-warned good.report out.txt
echo old >strict.txt
check extra-operands-strict 3 "reljoin: warning: 'extra.txt' is ignored: reljoin reads INPUT (in.txt) and replaces REPORT (strict.txt), and takes no more operands" ./reljoin --strict in.txt strict.txt extra.txt
[ "$(cat strict.txt)" = old ] || { echo "FAIL extra-operands-strict: report changed"; failures=$((failures + 1)); }
check extra-operands-check 3 "reljoin: warning: 'extra.txt' is ignored: reljoin reads INPUT (in.txt), and takes no more operands" ./reljoin --check in.txt extra.txt

echo stale >out.txt
check replaces-report 0 "" ./reljoin in.txt out.txt
same replaces-report good.report out.txt

# Options, the conventional way.
./reljoin --help >help.txt 2>help.err
status=$?
{ [ $status -eq 0 ] && [ ! -s help.err ] && grep -q '^usage: reljoin \[OPTION\]\.\.\. INPUT REPORT$' help.txt &&
  grep -q 'man reljoin' help.txt; } || { echo "FAIL help: status $status"; failures=$((failures + 1)); }
[ "$(./reljoin -h)" = "$(cat help.txt)" ] || { echo "FAIL help-short"; failures=$((failures + 1)); }
version=$(./reljoin --version 2>&1)
[[ $? -eq 0 && $version =~ ^reljoin\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "FAIL version: '$version'"; failures=$((failures + 1)); }
[ "$(./reljoin -V)" = "$version" ] || { echo "FAIL version-short"; failures=$((failures + 1)); }
# A wrong option is named as it was given, without any value given to it.
while IFS='|' read -r given message; do
  check "wrong-option $given" 1 "reljoin: $message
$usage" ./reljoin "$given" in.txt out.txt
done <<'CASES'
--x|unknown option '--x'
--x=3|unknown option '--x'
-z|unknown option '-z'
-qz|unknown option '-z'
--quiet=1|option '--quiet' takes no value
--strict=yes|option '--strict' takes no value
--check=x|option '--check' takes no value
--csv=1|option '--csv' takes no value
CASES
cp in.txt ./-dash.txt
check double-dash-ends-options 0 "" ./reljoin -- -dash.txt dash.report
same double-dash-ends-options good.report dash.report
check options-after-paths 0 "" ./reljoin in.txt quiet.report --quiet
same options-after-paths good.report quiet.report

# A memory budget, a folder for what does not fit, threads: the report is the
# same, byte for byte, in memory or spilled, on one thread or sixteen; bad
# values are a usage error; a folder that cannot hold a spill ends the run
# with the system's reason, the old report as it was and nothing left.
awk 'BEGIN { srand(3); print "join(L, R, S)\n\nL(k int, v char(8))";
             for (i = 0; i < 60000; i++) printf "%d, v%d\n", int(rand() * 20000), i % 97;
             print "\nR(w int, k int)"; for (i = 0; i < 60000; i++) printf "%d, %d\n", i % 5000, int(rand() * 20000);
             print "\nS(w int, z int)"; for (i = 0; i < 5000; i++) printf "%d, %d\n", i, i % 7 }' >budget.txt
./reljoin budget.txt budget.report
mkdir spills
for args in "-S 2M" "-S 2M --parallel=1" "--buffer-size=3M --parallel=16 -T spills" "--parallel=1" "-S 1%"; do
  check "budget $args" 0 "" ./reljoin $args budget.txt budget-run.report
  same "budget $args" budget.report budget-run.report
done
only spills-left-nothing spills
echo old >budget-kept.report
check spill-folder-missing 2 "reljoin: nowhere: No such file or directory" ./reljoin -S 2M -T nowhere budget.txt budget-kept.report
[ "$(cat budget-kept.report)" = old ] || { echo "FAIL spill-folder-missing: report changed"; failures=$((failures + 1)); }
check raised-buffer-size 0 "reljoin: warning: the buffer size is raised to 2M, the least a run works in" \
  ./reljoin -W -S 1M in.txt raised.report
same raised-buffer-size good.report raised.report
check bad-buffer-size 1 "reljoin: invalid buffer size '10X'
$usage" ./reljoin -S 10X in.txt out.txt
check bad-thread-count 1 "reljoin: invalid number of threads '0'
$usage" ./reljoin --parallel=0 in.txt out.txt
check buffer-size-without-value 1 "reljoin: option '-S' needs a value
$usage" ./reljoin in.txt out.txt -S
check long-buffer-size-without-value 1 "reljoin: option '--buffer-size' needs a value
$usage" ./reljoin in.txt out.txt --buffer-size
printf 'join(A)\n\nA(x int)\n1\n%0300d\n' 0 >late-long.txt

# --csv: the result alone, as CSV that a CSV reader (Python's) reads back as
# the report's result rows; the same bytes in memory or spilled, on one
# thread or many, to a file or to standard output; a failed run, or warnings
# under --strict, leave the old report as it was.
if command -v python3 >/dev/null; then
  cp "$here/csv/values.in" csv-values.txt
  ./reljoin csv-values.txt csv-values.report
  for input in csv-values budget; do
    check "csv $input" 0 "" ./reljoin --csv $input.txt $input.csv
    python3 "$here/csv_check.py" $input.report $input.csv || { echo "FAIL csv $input: not the result"; failures=$((failures + 1)); }
  done
  # Two relations too large for 2M: the parts of the last join write it; its
  # values are quoted, which CSV writes otherwise.
  sed "1s/.*/join(R, L)/; s/, v\([0-9]*\)\$/, 'v \1'/" budget.txt >budget-two.txt
  ./reljoin budget-two.txt budget-two.report
  ./reljoin --csv budget-two.txt budget-two.csv
  python3 "$here/csv_check.py" budget-two.report budget-two.csv || { echo "FAIL csv budget-two: not the result"; failures=$((failures + 1)); }
  for args in "-S 2M" "-S 2M --parallel=1" "--parallel=16"; do
    for input in budget budget-two; do
      check "csv $input $args" 0 "" ./reljoin --csv $args $input.txt budget-run.csv
      same "csv $input $args" $input.csv budget-run.csv
    done
  done
  # --import gives back the same CSV through --csv: quoted values, a single
  # quote, line ends, empty values, rows past a line's length.
  python3 -c 'import csv, sys; w = csv.writer(sys.stdout, lineterminator="\n"); w.writerow([f"c{i}" for i in range(40)])
for r in range(3): w.writerow([f"v{r:02} {i:04}" for i in range(40)])' >wide.csv
  for input in csv-values budget-two wide; do
    { echo "join(T)"; echo; ./reljoin --import T $input.csv; } >round-trip.txt
    check "csv round trip $input" 0 "" ./reljoin --csv round-trip.txt round-trip.csv
    same "csv round trip $input" $input.csv round-trip.csv
  done
  ./reljoin --csv - - <csv-values.txt >csv-stdout.csv
  same csv-stdout csv-values.csv csv-stdout.csv
  echo old >csv-kept.csv
  check csv-failed-run 2 "reljoin: late-long.txt:5: line longer than 254 bytes" ./reljoin --csv late-long.txt csv-kept.csv
  check csv-strict 3 "\
reljoin: csv-values.txt:8: warning: a value of AIRPORTS begins with a double quote (\"quoted\"): double quotes group nothing, and a comma or a blank ends the value; quote with single quotes, as in 'a, b'
reljoin: csv-values.txt:9: warning: a row of AIRPORTS has 4 values for its 3 columns; no column holds the values past them
reljoin: csv-values.txt:11: warning: a row of AIRPORTS has 2 values for its 3 columns; a join that needs a missing value passes it over" \
    ./reljoin --csv --strict csv-values.txt csv-kept.csv
  [ "$(cat csv-kept.csv)" = old ] || { echo "FAIL csv-kept: report changed"; failures=$((failures + 1)); }
fi

# --import: a CSV file as a relation block, on standard output or in a file;
# every value the format cannot carry told with its line, and nothing
# written; what the options mend.
iusage="usage: reljoin --import NAME [--rename OLD=NEW]... [--apostrophe=TEXT] CSV [OUTPUT]
Try 'reljoin --help' for more information."
printf 'city,code\nChicago,ORD\n' >ok.csv
printf "city,code\nCoeur D'Alene,COE\nSt. Mary's,KSM\n" >quotes.csv
./reljoin --import T ok.csv >import.out 2>import.err
[ $? -eq 0 ] && [ "$(cat import.out)" = "T(city text, code text)
'Chicago', 'ORD'" ] && [ ! -s import.err ] || { echo "FAIL import-stdout: $(cat import.out import.err)"; failures=$((failures + 1)); }
./reljoin --import T quotes.csv >import.out 2>import.err
[ $? -eq 2 ] && [ ! -s import.out ] && [ "$(wc -l <import.err)" -eq 2 ] && grep -q '^reljoin: quotes.csv:3: column city: ' import.err ||
  { echo "FAIL import-problems: $(cat import.out import.err)"; failures=$((failures + 1)); }
echo old >import.txt
check import-problems-keep-the-file 2 "$(cat import.err)" ./reljoin --import T quotes.csv import.txt
[ "$(cat import.txt)" = old ] || { echo "FAIL import-problems-keep-the-file: changed"; failures=$((failures + 1)); }
check import-mended 0 "" ./reljoin --import T --rename code=iata --apostrophe=’ quotes.csv import.txt
[ "$(cat import.txt)" = "T(city text, iata text)
'Coeur D’Alene', 'COE'
'St. Mary’s', 'KSM'" ] || { echo "FAIL import-mended: $(cat import.txt)"; failures=$((failures + 1)); }
check import-bad-name 1 "reljoin: invalid relation name 'A B': a relation's name cannot hold a blank, a line end, '(', ')' or ',': the command line could not name it
$usage" ./reljoin --import 'A B' ok.csv
check import-without-csv 1 "$iusage" ./reljoin --import T
check rename-without-import 1 "$iusage" ./reljoin --rename a=b ok.csv
check rename-without-equals 1 "reljoin: invalid renaming 'code': give it as OLD=NEW
$usage" ./reljoin --import T --rename code ok.csv
./reljoin --import T ok.csv >/dev/full 2>import.err
[ $? -eq 2 ] && [ "$(cat import.err)" = "reljoin: standard output: No space left on device" ] ||
  { echo "FAIL import-stdout-full: $(cat import.err)"; failures=$((failures + 1)); }

# Standard output receives nothing from a run that fails on its input.
./reljoin late-long.txt - >late.stdout 2>/dev/null
[ $? -eq 2 ] && [ ! -s late.stdout ] || { echo "FAIL stdout-bad-input: $(head -c 100 late.stdout)"; failures=$((failures + 1)); }

# Warnings: --check needs INPUT only; a clean input, such as the benchmark's
# data, gives none.
check check-without-input 1 "usage: reljoin --check INPUT
Try 'reljoin --help' for more information." ./reljoin --check
check check-clean-example 0 "" ./reljoin --check in.txt
if command -v python3 >/dev/null; then
  python3 "$here/../bench/gen.py" 3000 gen >/dev/null
  check check-clean-benchmark-data 0 "" ./reljoin --check gen/input.txt
  check warnings-clean-benchmark-data 0 "" ./reljoin -W gen/input.txt gen.report
fi

# - for standard input and standard output, byte for byte the file's report.
./reljoin - piped.report <in.txt
same stdin-input good.report piped.report
cat in.txt | ./reljoin - - >piped-both.report
same stdin-and-stdout good.report piped-both.report
./reljoin in.txt - >stdout.report
same stdout-report good.report stdout.report

check missing-input 2 "reljoin: missing.txt: No such file or directory" ./reljoin missing.txt new.txt
absent missing-input new.txt
mkdir adir
check directory-input 2 "reljoin: adir: Is a directory" ./reljoin adir new.txt
absent directory-input new.txt
cp in.txt secret.txt
chmod 000 secret.txt
check unreadable-input 2 "reljoin: secret.txt: Permission denied" as_user ./reljoin secret.txt new.txt
absent unreadable-input new.txt
: >empty.txt
check empty-input 2 "reljoin: empty.txt: no command line: the file holds no non-blank line" ./reljoin empty.txt new.txt
absent empty-input new.txt

check report-missing-folder 2 "reljoin: nodir/out.txt: No such file or directory" ./reljoin in.txt nodir/out.txt
absent report-missing-folder nodir
mkdir locked
chmod 555 locked
check report-not-writable 2 "reljoin: locked/out.txt: Permission denied" as_user ./reljoin in.txt locked/out.txt
absent report-not-writable locked/out.txt
# A report we may write, in a folder we may not: writing it in place could
# leave it cut, so the run is refused and the report stays as it was.
chmod 755 locked && echo old >locked/old.txt && chmod 666 locked/old.txt && chmod 555 locked
check report-in-locked-folder 2 "reljoin: locked/old.txt: Permission denied" as_user ./reljoin in.txt locked/old.txt
[ "$(cat locked/old.txt)" = old ] || { echo "FAIL report-in-locked-folder: the old report changed"; failures=$((failures + 1)); }
check report-write-fails 2 "reljoin: /dev/full: No space left on device" ./reljoin in.txt /dev/full
check report-is-a-folder 2 "reljoin: adir: Is a directory" ./reljoin in.txt adir

# The report replaces the old one whole, keeping what users rely on.
mkdir kept
echo old >kept/report.txt
chmod 640 kept/report.txt
check keeps-permission-bits 0 "" ./reljoin in.txt kept/report.txt
same keeps-permission-bits good.report kept/report.txt
[ "$(stat -c %a kept/report.txt)" = 640 ] || { echo "FAIL keeps-permission-bits: mode $(stat -c %a kept/report.txt)"; failures=$((failures + 1)); }
only keeps-permission-bits kept report.txt

mkdir linked
echo old >linked/target.txt
ln -s target.txt linked/link.txt
check keeps-symbolic-link 0 "" ./reljoin in.txt linked/link.txt
[ -L linked/link.txt ] || { echo "FAIL keeps-symbolic-link: the link was replaced"; failures=$((failures + 1)); }
same keeps-symbolic-link good.report linked/target.txt
only keeps-symbolic-link linked link.txt target.txt

"./reljoin" in.txt /dev/stdout >stdout.txt 2>stdout.err
[ $? -eq 0 ] && [ ! -s stdout.err ] || { echo "FAIL dev-stdout: $(cat stdout.err)"; failures=$((failures + 1)); }
same dev-stdout good.report stdout.txt

mkfifo pipe
timeout 60 cat pipe >from-pipe.txt &  # a hang guard: a run that never opens the pipe
reader=$!
check named-pipe 0 "" ./reljoin in.txt pipe
wait $reader
same named-pipe good.report from-pipe.txt

cp in.txt both.txt
check input-is-report 0 "" ./reljoin both.txt both.txt
same input-is-report good.report both.txt

# Relations that share no column: every pair of rows matches, so the report
# grows far past what a limited file may hold.
awk 'BEGIN { print "join(A, B)\n\nA(a int)"; for (i = 0; i < 20000; i++) print i;
             print "\nB(b int)"; for (i = 0; i < 20000; i++) print i }' >cross.txt
mkdir limited
echo old >limited/report.txt
# A hang guard, not a timing: the run must stop at the first refused write.
(ulimit -f 1024; timeout 60 ./reljoin cross.txt limited/report.txt) >limited.out 2>limited.err
status=$?
[ $status -eq 2 ] && [ "$(cat limited.err)" = "reljoin: limited/report.txt: File too large" ] ||
  { echo "FAIL file-size-limit: status $status, '$(cat limited.err)'"; failures=$((failures + 1)); }
[ "$(cat limited/report.txt)" = old ] || { echo "FAIL file-size-limit: report changed"; failures=$((failures + 1)); }
only file-size-limit limited report.txt

# Killed at any moment, a run leaves the old report or the whole new one.
awk 'BEGIN { print "join(A, B)\n\nA(a int)"; for (i = 0; i < 2000; i++) print i;
             print "\nB(b int)"; for (i = 0; i < 1500; i++) print i }' >product.txt
./reljoin product.txt product.report
mkdir killed
for moment in 0.01 0.05 0.1 0.2 0.3 0.5; do
  echo old >killed/report.txt
  ./reljoin product.txt killed/report.txt &
  run=$!
  sleep "$moment"
  kill -TERM $run 2>/dev/null
  wait $run
  if [ "$(cat killed/report.txt)" != old ] && ! cmp -s killed/report.txt product.report; then
    echo "FAIL killed-at-$moment: the report is neither the old one nor the new one"
    failures=$((failures + 1))
  fi
  only "killed-at-$moment" killed report.txt
done

# The progress line: drawn on a terminal once a run lasts a second (here
# the input arrives slowly, then the report is read slowly), erased at the
# end, never drawn elsewhere or with --quiet.
if command -v script >/dev/null; then
  terminal() { script -qfec "$1" /dev/null >terminal.txt 2>&1 </dev/null; }
  terminal "sh -c '(head -3 product.txt; sleep 1.5; tail -n +4 product.txt) | ./reljoin - slow.report'"
  same progress-reading product.report slow.report
  grep -q "reljoin: reading standard input" terminal.txt || { echo "FAIL progress-reading: $(od -c terminal.txt | head -3)"; failures=$((failures + 1)); }
  [ "$(tail -c 4 terminal.txt | od -An -c | tr -d ' ')" = '\r033[K' ] || { echo "FAIL progress-erased: $(tail -c 20 terminal.txt | od -c)"; failures=$((failures + 1)); }
  terminal "sh -c './reljoin product.txt - | (sleep 1.5; cat >slow-out.report)'"
  same progress-writing product.report slow-out.report
  grep -q "reljoin: writing standard output: .* result rows" terminal.txt || { echo "FAIL progress-writing"; failures=$((failures + 1)); }
  terminal "sh -c '(head -3 product.txt; sleep 1.5; tail -n +4 product.txt) | ./reljoin --quiet - slow.report'"
  [ -s terminal.txt ] && { echo "FAIL progress-quiet: $(od -c terminal.txt | head -3)"; failures=$((failures + 1)); }
fi
(head -3 product.txt; sleep 1.5; tail -n +4 product.txt) | ./reljoin - slow.report 2>not-a-terminal.err
[ -s not-a-terminal.err ] && { echo "FAIL progress-not-a-terminal: $(od -c not-a-terminal.err | head -3)"; failures=$((failures + 1)); }

# Under any address-space limit: the exact report, or one line saying the
# memory ran out and the old report as it was; never an abort.
if [ "$sanitized" != sanitized ]; then
  awk 'BEGIN { srand(1); print "join(L, R)\n\nL(k int, v char(8))";
               for (i = 0; i < 200000; i++) printf "%d, v%d\n", int(rand() * 150000), i % 97;
               print "\nR(w int, k int)";
               for (i = 0; i < 200000; i++) printf "%d, %d\n", i, int(rand() * 150000) }' >big.txt
  ./reljoin big.txt big.report
  mkdir sweep
  for limit in 20000 40000 60000 80000 120000 160000 240000 400000; do
    echo old >sweep/report.txt
    (ulimit -v $limit; ./reljoin big.txt sweep/report.txt) >sweep.out 2>sweep.err
    status=$?
    if [ $status -eq 0 ]; then
      cmp -s sweep/report.txt big.report || { echo "FAIL memory-$limit: status 0 but the report differs"; failures=$((failures + 1)); }
    elif [ $status -eq 2 ] &&
      [ "$(cat sweep.err)" = "reljoin: big.txt: out of memory within the address-space limit (ulimit -v) of $((limit / 1024)) MiB" ]; then
      [ "$(cat sweep/report.txt)" = old ] || { echo "FAIL memory-$limit: report changed"; failures=$((failures + 1)); }
    else
      echo "FAIL memory-$limit: status $status, '$(cat sweep.err)'"
      failures=$((failures + 1))
    fi
    only "memory-$limit" sweep report.txt
  done

  # Within -S and the program's few MB (its stacks, buffers and code):
  # - a join that splits its sides joins as many parts at once as it shared
  #   its budget among, however many helpers are free, each beside the reads
  #   and the piece of left rows it holds (eight helpers peaked at 37 MB);
  # - a result held between joins counts its row ends as they grow, the old
  #   ones held while they are copied (15.5 MB).
  awk 'BEGIN { print "join(A, B)\n\nA(x int)"; for (i = 0; i < 600000; i++) print 1000000 + i;
               print "\nB(x int)"; for (i = 0; i < 600000; i++) print 1300000 + i }' >split.txt
  awk 'BEGIN { print "join(A, B, B)\n\nA(x int)"; for (i = 0; i < 800000; i++) print 1000000 + i;
               print "\nB(x int)"; for (i = 0; i < 800000; i++) print 1200000 + i }' >held.txt
  # name input peak-at-most-KiB options; the peak from GNU time, which CI
  # installs (a machine without it skips these).
  [ -x /usr/bin/time ] || echo "cli: no /usr/bin/time, the peaks against -S are not checked"
  [ -x /usr/bin/time ] && while read -r name input most options; do
    ./reljoin "$input" "$name-whole.report"
    /usr/bin/time -f %M -o "$name.peak" ./reljoin $options "$input" "$name.report"
    same "$name" "$name-whole.report" "$name.report"
    [ "$(cat "$name.peak")" -le "$most" ] ||
      { echo "FAIL $name: a peak of $(cat "$name.peak") KiB with $options"; failures=$((failures + 1)); }
  done <<'CASES'
split-parts-within-budget split.txt 16384 --parallel=8 -S 8M
held-result-within-budget held.txt 13312 --parallel=1 -S 6M
CASES

  # Within a control group's memory limit, which the system enforces by
  # killing: the budget follows the limit of the group the run is in (and
  # of the groups above it), and the run spills instead of being killed.
  # Where no group can be made (not root, no controller), skipped.
  group=
  if mkdir /sys/fs/cgroup/memory/reljoin-test-$$ 2>/dev/null; then
    group=/sys/fs/cgroup/memory/reljoin-test-$$
    limit_file=memory.limit_in_bytes
  elif grep -qw memory /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null && mkdir /sys/fs/cgroup/reljoin-test-$$ 2>/dev/null; then
    group=/sys/fs/cgroup/reljoin-test-$$
    limit_file=memory.max
  fi
  if [ -n "$group" ]; then
    for megabytes in 8 12; do
      echo $((megabytes << 20)) >"$group/$limit_file"
      rm -f group.report
      sh -c 'echo $$ >"$1/cgroup.procs" && exec ./reljoin big.txt group.report' sh "$group" 2>group.err
      status=$?
      { [ $status -eq 0 ] && cmp -s group.report big.report; } ||
        { echo "FAIL group-limit-${megabytes}M: status $status, '$(cat group.err)'"; failures=$((failures + 1)); }
    done
    rmdir "$group"
  fi
fi

# A run that fails on its input leaves an existing report untouched.
echo keep >kept.txt
printf 'join(A)\n%0300d\n' 0 >long.txt
check long-line-keeps-report 2 "reljoin: long.txt:2: line longer than 254 bytes" ./reljoin long.txt kept.txt
[ "$(cat kept.txt)" = keep ] || { echo "FAIL long-line-keeps-report: report changed"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "cli: all cases passed"
