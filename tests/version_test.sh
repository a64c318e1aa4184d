#!/usr/bin/env bash
# Usage: version_test.sh REJOIN VERSION SOURCE
# The version is set in one place, the build (VERSION): the program says it,
# and the newest release of CHANGELOG.md and of the package's changelog is
# that one, so that no document falls behind the program.
set -u
bin=$1 version=$2 source=$3
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
said=$("$bin" --version | tr -d '\r')
[ "$said" = "reljoin $version" ] || fail "--version says '$said', the build $version"
newest=$(grep -m1 '^## ' "$source/CHANGELOG.md")
[[ $newest == "## $version ("* ]] || fail "CHANGELOG.md's newest release is '$newest', the build's $version"
package=$(head -1 "$source/packaging/changelog")
[[ $package == "reljoin ($version) "* ]] || fail "packaging/changelog begins '$package', the build's $version"
[ $failures -eq 0 ] && echo "version: $version everywhere"
[ $failures -eq 0 ]
