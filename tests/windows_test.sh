#!/usr/bin/env bash
# Usage: windows_test.sh REJOIN
# What a Windows user meets, run on a Windows build (under Wine here): paths
# of any characters, reports with CR LF line ends and otherwise the bytes of
# every other system, standard output, and a failed or killed run that leaves
# the old report as it was and no file of its own.
set -u
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
# The emulator's wrapper keeps its temporary files here: a run killed with it
# leaves them behind.
export TMPDIR=$(mktemp -d)
trap 'rm -rf "$work" "$TMPDIR"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
crlf() { sed 's/$/\r/' "$1"; }
only() {  # only NAME FILE...: the folder holds exactly these files
  local name=$1
  shift
  local want got
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  got=$(ls -A | sort | tr '\n' ' ')
  [ "$want" = "$got" ] || fail "$name: the folder holds '$got', expected '$want'"
}

# Names outside ASCII, for INPUT and REPORT alike.
cp "$here/reports/parts-supply.in" 'taula-é-表.txt'
crlf "$here/reports/parts-supply.report" >expected.report
"$bin" 'taula-é-表.txt' 'informe-ñ.txt' 2>err.txt || fail "unicode-names: status $?, $(cat err.txt)"
cmp -s expected.report 'informe-ñ.txt' || fail "unicode-names: the report differs from the other systems' with CR LF"
"$bin" 'absent-é.txt' new.txt 2>err.txt
[ $? -eq 2 ] && [ "$(tr -d '\r' <err.txt)" = "reljoin: absent-é.txt: No such file or directory" ] ||
  fail "unicode-message: '$(cat err.txt)'"
rm -f 'taula-é-表.txt' 'informe-ñ.txt' err.txt

# --import on Windows: the block on standard output (a Windows text: CR LF),
# a value with a line end and one with an apostrophe mended, read back
# through --csv as they were.
printf 'city,note\r\n"Coeur D'"'"'Alene","two\nlines"\r\nx,y\r\n' >in.csv
{ printf 'join(T)\r\n\r\n'; "$bin" --import T --apostrophe=’ in.csv; } >tables.txt 2>err.txt || fail "import: status $?, $(cat err.txt)"
"$bin" --csv tables.txt out.csv 2>err.txt || fail "import-csv: status $?, $(cat err.txt)"
[ "$(tr -d '\r' <out.csv)" = "$(printf 'city,note\nCoeur D’Alene,"two\nlines"\nx,y')" ] || fail "import: '$(cat out.csv)'"
rm -f in.csv tables.txt out.csv err.txt

# A Ctrl-Z byte is an ordinary byte, from a file and from a pipe alike.
crlf "$here/reports/ctrl-z.report" >ctrl-z.report
"$bin" - ctrl-z.out <"$here/reports/ctrl-z.in" || fail "ctrl-z-piped: status $?"
cmp -s ctrl-z.report ctrl-z.out || fail "ctrl-z-piped: the report differs"
rm -f ctrl-z.report ctrl-z.out

# Standard output gets the same text file.
"$bin" "$here/reports/parts-supply.in" - >stdout.report 2>err.txt || fail "standard-output: status $?"
cmp -s expected.report stdout.report || fail "standard-output: differs"
rm -f stdout.report err.txt

# A failed run leaves the old report as it was, and nothing else.
echo old >report.txt
printf 'join(A)\n%0300d\n' 0 >long.txt
"$bin" long.txt report.txt 2>err.txt
[ $? -eq 2 ] && [ "$(tr -d '\r' <err.txt)" = "reljoin: long.txt:2: line longer than 254 bytes" ] ||
  fail "failed-run: '$(cat err.txt)'"
[ "$(cat report.txt)" = old ] || fail "failed-run: the report changed"
rm -f err.txt
only failed-run expected.report long.txt report.txt

# Killed while writing a large report (every pair of two relations of 4,000
# rows matches): the old report, or the whole new one, and no file left.
awk 'BEGIN { print "join(A, B)\n\nA(a int)"; for (i = 0; i < 4000; i++) print i;
             print "\nB(b int)"; for (i = 0; i < 4000; i++) print i }' >cross.txt
"$bin" cross.txt whole.report || fail "cross: status $?"
for moment in 0.1 0.3 0.5 0.8; do
  echo old >report.txt
  # In a process group of its own, so that the kill reaches the program
  # under its emulator's wrapper.
  setsid "$bin" cross.txt report.txt &
  run=$!
  sleep "$moment"
  kill -KILL -- -$run 2>/dev/null
  wait $run 2>/dev/null
  sleep 0.5  # the handles close in Wine's server
  [ "$(cat report.txt)" = old ] || cmp -s report.txt whole.report ||
    fail "killed-at-$moment: the report is neither the old one nor the whole new one"
  only "killed-at-$moment" cross.txt expected.report long.txt report.txt whole.report
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "windows: all cases passed"
