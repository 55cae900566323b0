#!/usr/bin/env bash
# Builds the tools, makes a sample table of 1000 records (10% marked deleted) with an index on
# UPPER(NAME) in a temporary folder, runs dbcrunch on them, and shows what changed: the records
# before and after, the index's keys, and ntxcheck's verdict. Ends with dbcrunch's status.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target dbcrunch ntxcheck gendbf ntxcreate >/dev/null
bin="$top/build"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/gendbf" --records 1000 --deleted 10 sample.dbf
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
echo "ntxcheck sample sample:"
"$bin/ntxcheck" sample sample </dev/null || true
exit "$status"
