#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR as the package does, runs the installed tools on a
# sample exactly as the built ones run, checks their --version and the licence files, and renders
# the installed manual pages with man -l without a warning. Exit status 77 (skipped) when man is
# not installed, after the other checks.
#
#   install_test.sh <build folder> <project version> <source folder>
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
source=$(cd "$3" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >"$scratch/install.log"
usr="$scratch/root/usr"

# Exactly the tools, their pages, the copyright file and the change log.
tools=(dbcrunch ntxcheck ntxcreate)
expected="./share/doc/dbcrunch/copyright"
if [ -e "$build/changelog.gz" ]; then
  expected+=$'\n'"./share/doc/dbcrunch/changelog.gz"
else
  expected+=$'\n'"./share/doc/dbcrunch/changelog"
fi
for tool in "${tools[@]}"; do
  expected+=$'\n'"./bin/$tool"
  if [ -e "$build/man/$tool.1.gz" ]; then
    expected+=$'\n'"./share/man/man1/$tool.1.gz"
  else
    expected+=$'\n'"./share/man/man1/$tool.1"
  fi
done
installed=$(cd "$usr" && find . -type f | LC_ALL=C sort)
[ "$installed" = "$(LC_ALL=C sort <<<"$expected")" ] ||
  fail "installed files differ: got"$'\n'"$installed"$'\n'"expected"$'\n'"$expected"

# Each tool names itself and the project's version, and touches nothing.
mkdir "$scratch/v"
for tool in "${tools[@]}"; do
  status=0
  (cd "$scratch/v" && "$usr/bin/$tool" --version </dev/null >out 2>err) || status=$?
  [ "$status" = 0 ] || fail "$tool --version ended with $status"
  [ "$(cat "$scratch/v/out")" = "$tool $version" ] || fail "$tool --version says: $(cat "$scratch/v/out")"
  [ ! -s "$scratch/v/err" ] || fail "$tool --version wrote to standard error: $(cat "$scratch/v/err")"
  rm "$scratch/v/out" "$scratch/v/err"
done
[ -z "$(ls -A "$scratch/v")" ] || fail "--version left files: $(ls -A "$scratch/v")"

# The licence: the copyright file grants the text of LICENSE, and every setting is filled in.
doc="$usr/share/doc/dbcrunch"
sed -n '/^Permission is hereby/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /' >"$scratch/licence"
awk '/^License: Expat$/ { n++; next } n == 2' "$doc/copyright" >"$scratch/granted"
[ -s "$scratch/licence" ] && cmp -s "$scratch/licence" "$scratch/granted" ||
  fail "the copyright file's licence is not the text of LICENSE"
if [ -e "$doc/changelog.gz" ]; then
  gzip -dc "$doc/changelog.gz" >"$scratch/changelog"
else
  cp "$doc/changelog" "$scratch/changelog"
fi
! grep -n '@[A-Z_]*@' "$doc/copyright" "$scratch/changelog" || fail "a setting is not filled in"

run() {  # run <folder> <program> <args...>: status, then standard output and error in files
  local dir=$1
  shift
  local status=0
  (cd "$dir" && "$@" </dev/null >out 2>err) || status=$?
  echo "$status"
}
# The installed tools do what the built ones do, on the same sample in two folders: the index
# made by each generator, then the pack.
mkdir "$scratch/a" "$scratch/b"
(cd "$scratch/a" && "$build/gendbf" --records 200 --deleted 25 sample.dbf)
cp "$scratch/a/sample.dbf" "$scratch/b/"
installed_status=$(run "$scratch/a" "$usr/bin/ntxcreate" --table sample.dbf sample.ntx "UPPER(NAME)")
built_status=$(run "$scratch/b" "$build/ntxcreate" --table sample.dbf sample.ntx "UPPER(NAME)")
[ "$installed_status" = 0 ] && [ "$built_status" = 0 ] ||
  fail "ntxcreate ended with $installed_status (installed), $built_status (built): $(cat "$scratch/a/err")"
cmp -s "$scratch/a/sample.ntx" "$scratch/b/sample.ntx" || fail "installed and built ntxcreate differ"
installed_status=$(run "$scratch/a" "$usr/bin/dbcrunch" sample sample)
built_status=$(run "$scratch/b" "$build/dbcrunch" sample sample)
[ "$installed_status" = "$built_status" ] ||
  fail "installed dbcrunch ended with $installed_status, the built one with $built_status"
for f in out err sample.dbf sample.ntx; do
  cmp -s "$scratch/a/$f" "$scratch/b/$f" || fail "installed and built dbcrunch differ in $f"
done
# The whole job from the installed tools: 150 of the 200 records are kept.
[ "$installed_status" = 0 ] || fail "dbcrunch ended with $installed_status: $(cat "$scratch/a/err")"
[ "$(head -1 "$scratch/a/out")" = "Pack Complete" ] || fail "no Pack Complete: $(cat "$scratch/a/out")"
status=$(run "$scratch/a" "$usr/bin/ntxcheck" sample sample)
[ "$status" = 0 ] || fail "ntxcheck ended with $status: $(cat "$scratch/a/out" "$scratch/a/err")"
[ "$(cat "$scratch/a/out")" = "ok: 150 keys for 150 records" ] ||
  fail "ntxcheck says: $(cat "$scratch/a/out")"
for tool in ntxcheck ntxcreate; do
  status=$(run "$scratch/a" "$usr/bin/$tool" --help)
  [ "$status" = 0 ] && grep -q "^usage: $tool" "$scratch/a/out" || fail "$tool --help"
done
# A missing table: the screen with the system's reason, the driver's line, status 255.
status=$(run "$scratch/a" "$usr/bin/dbcrunch" missing x)
[ "$status" = 255 ] || fail "dbcrunch missing x ended with $status"
grep -q '^          No such file or directory$' "$scratch/a/err" || fail "no reason: $(cat "$scratch/a/err")"
[ "$(cat "$scratch/a/out")" = " DATABASE NOT FOUND" ] || fail "dbcrunch missing x: $(cat "$scratch/a/out")"

# Each page's heading names the version the programs print.
for page in "${tools[@]}"; do
  file=$(ls "$usr/share/man/man1/$page.1"*)
  heading=$( (if [[ $file == *.gz ]]; then gzip -dc "$file"; else cat "$file"; fi) | grep -m1 '^\.TH ')
  [[ $heading == *" \"dbcrunch $version\" "* ]] ||
    fail "$page's page is not of version $version: $heading (man/$page.1 keeps it by hand)"
done

# The manual pages render without a warning.
if ! command -v man >/dev/null; then
  echo "skipped: man is not installed (Debian package man-db); the other checks passed"
  exit 77
fi
for page in "${tools[@]}"; do
  file=$(ls "$usr/share/man/man1/$page.1"*)
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=all -l "$file" >"$scratch/page" 2>"$scratch/warnings" ||
    fail "man -l $file failed: $(cat "$scratch/warnings")"
  [ ! -s "$scratch/warnings" ] || fail "man -l $file warns:"$'\n'"$(cat "$scratch/warnings")"
  grep -q "^NAME" "$scratch/page" && grep -q "^ *$page - " "$scratch/page" ||
    fail "$page's page has no NAME line"
  grep -q "^EXIT STATUS" "$scratch/page" || fail "$page's page has no EXIT STATUS"
done
echo "installed, ran and rendered: ${tools[*]}"
