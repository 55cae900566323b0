#!/usr/bin/env bash
# Builds the tools, makes a sample table of 1000 records (10% marked deleted) with an index on
# UPPER(NAME) in a temporary folder, runs dbcrunch on them, and shows what changed: the records
# before and after, and ntxcheck's verdict on the rebuilt index. Ends with dbcrunch's status.
#
#   demo.sh [--keep]     --keep (or DEMO_KEEP=1) keeps the temporary folder and says where it is
#
# build/ is configured as the README's test command configures it, so that command then builds
# only what the demo did not.
set -euo pipefail
usage() { echo "usage: bash tools/demo.sh [--keep]   (or DEMO_KEEP=1 bash tools/demo.sh)"; }
keep=${DEMO_KEEP:-0}
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="$top/build"

echo "building dbcrunch, ntxcheck and the generators gendbf and ntxcreate in $bin"
echo "  (about half a minute the first time; the compiler's output goes to $bin/demo-build.log)"
mkdir -p "$bin"
log="$bin/demo-build.log"
if ! { cmake -S "$top" -B "$bin" -DDBCRUNCH_WERROR=ON &&
  cmake --build "$bin" -j"$(nproc)" --target dbcrunch ntxcheck gendbf ntxcreate; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "the build failed; all of its output is in $log" >&2
  exit 1
fi

work="$(mktemp -d)"
if [ "$keep" = 1 ]; then
  trap 'echo "the sample files are kept in $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
echo "in a temporary folder, $work:"
echo "running: gendbf --records 1000 --deleted 10 sample.dbf"
"$bin/gendbf" --records 1000 --deleted 10 sample.dbf
echo "running: ntxcreate --table sample.dbf sample.ntx \"UPPER(NAME)\""
"$bin/ntxcreate" --table sample.dbf sample.ntx "UPPER(NAME)"

# Records in the table: the count in its header, and how many carry the deletion mark.
count() { od -An -tu4 -j4 -N4 sample.dbf | tr -d ' '; }
deleted() {
  local header length n
  header=$(od -An -tu2 -j8 -N2 sample.dbf | tr -d ' ')
  length=$(od -An -tu2 -j10 -N2 sample.dbf | tr -d ' ')
  n=$(count)
  tail -c +"$((header + 1))" sample.dbf | head -c "$((n * length))" |
    od -An -v -tx1 -w"$length" | awk '$1 == "2a" { d++ } END { print d + 0 }'
}
echo "before: $(count) records, $(deleted) of them marked deleted; sample.dbf $(stat -c %s sample.dbf) bytes"
echo "running: dbcrunch sample sample"
status=0
"$bin/dbcrunch" sample sample </dev/null || status=$?
echo "exit status $status"
echo "after:  $(count) records, $(deleted) of them marked deleted; sample.dbf $(stat -c %s sample.dbf) bytes"
echo "running: ntxcheck sample sample"
"$bin/ntxcheck" sample sample </dev/null || true
exit "$status"
