#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR as the package does, runs the installed tools on a
# sample exactly as the built ones run, and renders the installed manual pages with man -l
# without a warning. Exit status 77 (skipped) when man is not installed, after the other checks.
#
#   install_test.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >"$scratch/install.log"
usr="$scratch/root/usr"

# Exactly the tools, their pages, the copyright file and the change log.
expected="./bin/dbcrunch
./share/doc/dbcrunch/copyright"
if [ -e "$build/changelog.Debian.gz" ]; then
  expected+=$'\n'"./share/doc/dbcrunch/changelog.Debian.gz"
else
  expected+=$'\n'"./share/doc/dbcrunch/changelog.Debian"
fi
pages=(dbcrunch)
if [ -x "$build/ntxcheck" ]; then
  expected+=$'\n'"./bin/ntxcheck"
  pages+=(ntxcheck)
fi
for page in "${pages[@]}"; do
  if [ -e "$build/man/$page.1.gz" ]; then
    expected+=$'\n'"./share/man/man1/$page.1.gz"
  else
    expected+=$'\n'"./share/man/man1/$page.1"
  fi
done
installed=$(cd "$usr" && find . -type f | LC_ALL=C sort)
[ "$installed" = "$(LC_ALL=C sort <<<"$expected")" ] ||
  fail "installed files differ: got"$'\n'"$installed"$'\n'"expected"$'\n'"$expected"

# The installed tool does what the built one does, on the same sample in two folders.
mkdir "$scratch/a" "$scratch/b"
(cd "$scratch/a" && "$build/gendbf" --records 200 --deleted 25 sample.dbf &&
  "$build/genntx" --table sample.dbf sample.ntx "UPPER(NAME)")
cp "$scratch/a/sample.dbf" "$scratch/a/sample.ntx" "$scratch/b/"
run() {  # run <folder> <program> <args...>: status, then standard output and error in files
  local dir=$1
  shift
  local status=0
  (cd "$dir" && "$@" </dev/null >out 2>err) || status=$?
  echo "$status"
}
installed_status=$(run "$scratch/a" "$usr/bin/dbcrunch" sample sample)
built_status=$(run "$scratch/b" "$build/dbcrunch" sample sample)
[ "$installed_status" = "$built_status" ] ||
  fail "installed dbcrunch ended with $installed_status, the built one with $built_status"
for f in out err sample.dbf sample.ntx; do
  cmp -s "$scratch/a/$f" "$scratch/b/$f" || fail "installed and built dbcrunch differ in $f"
done
if [ -x "$usr/bin/ntxcheck" ]; then
  # With ntxcheck the tool does its whole job: 150 of the 200 records are kept.
  [ "$installed_status" = 0 ] || fail "dbcrunch ended with $installed_status: $(cat "$scratch/a/err")"
  [ "$(head -1 "$scratch/a/out")" = "Pack Complete" ] || fail "no Pack Complete: $(cat "$scratch/a/out")"
  status=$(run "$scratch/a" "$usr/bin/ntxcheck" sample sample)
  [ "$status" = 0 ] || fail "ntxcheck ended with $status: $(cat "$scratch/a/out" "$scratch/a/err")"
  [ "$(cat "$scratch/a/out")" = "ok: 150 keys for 150 records" ] ||
    fail "ntxcheck says: $(cat "$scratch/a/out")"
  status=$(run "$scratch/a" "$usr/bin/ntxcheck" --help)
  [ "$status" = 0 ] && grep -q '^usage: ntxcheck' "$scratch/a/out" || fail "ntxcheck --help"
fi
# A missing table: the screen with the system's reason, the driver's line, status 255.
status=$(run "$scratch/a" "$usr/bin/dbcrunch" missing x)
[ "$status" = 255 ] || fail "dbcrunch missing x ended with $status"
grep -q '^          No such file or directory$' "$scratch/a/err" || fail "no reason: $(cat "$scratch/a/err")"
[ "$(cat "$scratch/a/out")" = " DATABASE NOT FOUND" ] || fail "dbcrunch missing x: $(cat "$scratch/a/out")"

# The manual pages render without a warning.
if ! command -v man >/dev/null; then
  echo "skipped: man is not installed (Debian package man-db); the other checks passed"
  exit 77
fi
for page in "${pages[@]}"; do
  file=$(ls "$usr/share/man/man1/$page.1"*)
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=all -l "$file" >"$scratch/page" 2>"$scratch/warnings" ||
    fail "man -l $file failed: $(cat "$scratch/warnings")"
  [ ! -s "$scratch/warnings" ] || fail "man -l $file warns:"$'\n'"$(cat "$scratch/warnings")"
  grep -q "^NAME" "$scratch/page" && grep -q "^ *$page - " "$scratch/page" ||
    fail "$page's page has no NAME line"
  grep -q "^EXIT STATUS" "$scratch/page" || fail "$page's page has no EXIT STATUS"
done
echo "installed, ran and rendered: ${pages[*]}"
