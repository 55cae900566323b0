#!/usr/bin/env bash
# Builds the tool, makes a sample table of 1000 records (10% marked deleted) with an index
# on its NAME field in a temporary folder, and runs dbcrunch on them.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target dbcrunch gendbf genntx >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$top/build/gendbf" --records 1000 --deleted 10 sample.dbf
"$top/build/genntx" --table sample.dbf sample.ntx "UPPER(NAME)"
echo "sample.dbf: $(stat -c %s sample.dbf) bytes before; running: dbcrunch sample sample"
status=0
"$top/build/dbcrunch" sample sample </dev/null || status=$?
echo "exit status $status; sample.dbf: $(stat -c %s sample.dbf) bytes after"
exit "$status"
