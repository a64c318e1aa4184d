#!/usr/bin/env bash
# The command line and the file system around reljoin: arguments, inputs and
# reports that cannot be opened or written. Every failure must be one line on
# standard error, a non-zero status, and no report created or truncated.
set -u
bin=$(readlink -f "$1")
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

check no-arguments 1 "usage: reljoin INPUT REPORT" ./reljoin
check one-argument 1 "usage: reljoin INPUT REPORT" ./reljoin in.txt
check three-arguments 0 "" ./reljoin in.txt out.txt extra.txt
same three-arguments good.report out.txt
absent three-arguments extra.txt

echo stale >out.txt
check replaces-report 0 "" ./reljoin in.txt out.txt
same replaces-report good.report out.txt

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
check report-write-fails 2 "reljoin: /dev/full: No space left on device" ./reljoin in.txt /dev/full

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
