#!/usr/bin/env python3
# The tool's files as two readers that other people wrote see them: Python dbfread reads the
# packed table (exactly the kept records, in order, with the header's count and today's date),
# Perl XBase walks the rebuilt index (the keys and record numbers that a model built from
# dbfread's values gives: key bytes in order, equal keys by record number). Tables hold text
# with NUL padding, dates (some blank), numbers with negatives, every kind of deletion flag;
# sizes run from none to a sort that spills to its spool file.
#
#   readers_test.py <build folder>
# Exit status 77 (skipped) when python3-dbfread or libdbd-xbase-perl is missing.
import datetime
import decimal
import os
import random
import struct
import subprocess
import sys
import tempfile

try:
    import dbfread
except ImportError:
    # A python3 of its own (pyenv, venv) may lack Debian's module that the system's one has.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists(
            "/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("skipped: python3-dbfread is not installed; .ci/run installs it")
    sys.exit(77)
if subprocess.run(["perl", "-MXBase", "-e", "1"], capture_output=True).returncode != 0:
    print("skipped: Perl XBase (libdbd-xbase-perl) is not installed; .ci/run installs it")
    sys.exit(77)

BUILD = os.path.abspath(sys.argv[1])
FIELDS = [("ID", "N", 8, 0), ("NAME", "C", 20, 0), ("D", "D", 8, 0), ("AMT", "N", 10, 2)]


def write_dbf(path, rows):
    header_length = 32 + 32 * len(FIELDS) + 1
    record_length = 1 + sum(f[2] for f in FIELDS)
    out = struct.pack("<BBBBIHH", 3, 99, 1, 2, len(rows), header_length, record_length)
    out += b"\0" * 20
    for name, kind, length, decimals in FIELDS:
        out += name.encode().ljust(11, b"\0") + kind.encode() + b"\0" * 4
        out += bytes([length, decimals]) + b"\0" * 14
    out += b"\r" + b"".join(rows) + b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def make_rows(count, seed):
    rnd = random.Random(seed)
    rows = []
    for i in range(count):
        flag = rnd.choice(b"      **" + bytes([0x00, 0x78, 0xFF, 0x0D]))
        name = bytes(rnd.choice(b"abcXYZ q\xe9") for _ in range(rnd.randint(0, 20)))
        name = name.ljust(20, b"\0" if rnd.random() < 0.1 else b" ")
        if rnd.random() < 0.1:
            date = b" " * 8
        else:
            day = datetime.date(1900, 1, 1) + datetime.timedelta(days=rnd.randint(0, 60000))
            date = day.strftime("%Y%m%d").encode()
        amount = rnd.choice([round(rnd.uniform(-99999, 99999), 2), rnd.randint(-5, 5), 0.01, -0.01])
        text = b" " * 10 if rnd.random() < 0.05 else ("%.2f" % amount).rjust(10).encode()
        rows.append(bytes([flag]) + str(i + 1).rjust(8).encode() + name + date + text)
    return rows


# Keys of the index's expressions, from the values dbfread reads.
def upper(b):
    end = b.find(b"\0") if b"\0" in b else len(b)
    return bytes(c - 32 if 97 <= c <= 122 else c for c in b[:end]) + b[end:]


def number(text):
    return decimal.Decimal(text.decode().strip() or "0")


def field_key(text):
    # A numeric field alone: its decimal point in place, blanks and the sign as '0', a negative
    # number's characters complemented.
    t = bytearray(text[:7] + b"." + text[8:])
    negative = b"-" in t
    t = bytes(t).replace(b" ", b"0").replace(b"-", b"0")
    return bytes(0x5C - c for c in t) if negative else t


def number_key(value):
    # Any other numeric expression: 14 digits, '.', 2 decimals, negatives complemented.
    text = format(abs(value).quantize(decimal.Decimal("0.01"), decimal.ROUND_HALF_UP), "017.2f")
    return bytes(0x5C - c for c in text.encode()) if value < 0 else text.encode()


def str_text(value):
    value = value.quantize(decimal.Decimal("0.01"), decimal.ROUND_HALF_UP)
    return format(value if value != 0 else abs(value), ".2f").rjust(10).encode()


EXPRESSIONS = {
    "NAME": lambda r: r["NAME"],
    "UPPER(NAME)+DTOS(D)": lambda r: upper(r["NAME"]) + r["D"],
    "D": lambda r: r["D"],
    "AMT": lambda r: field_key(r["AMT"]),
    "AMT*1": lambda r: number_key(number(r["AMT"])),
    "STR(AMT,10,2)+NAME": lambda r: str_text(number(r["AMT"])) + r["NAME"],
}

PERL_WALK = r'''
use strict; use XBase; use XBase::Index;
my ($dbf, $ntx) = @ARGV;
my $index = XBase::Index->new($ntx, type => "C") or die XBase::Index->errstr;
$index->prepare_select;
while (my ($key, $recno) = $index->fetch) { print unpack("H*", $key), " $recno\n"; }
my $t = XBase->new($dbf) or die XBase->errstr;
my $c = $t->prepare_select_with_index([$ntx, undef, "C"], "ID") or die $t->errstr;
while (my @row = $c->fetch) { print "id $row[0]\n"; }
'''


def check(folder, count, expr, unique, spill=False):
    dbf, ntx = os.path.join(folder, "t.dbf"), os.path.join(folder, "t.ntx")
    for f in (dbf, ntx):
        if os.path.exists(f):
            os.unlink(f)
    rows = make_rows(count, count * 31 + len(expr))
    write_dbf(dbf, rows)
    kept = [r for r in rows if r[0] == 0x20]
    subprocess.run([BUILD + "/ntxcreate"] + (["--unique"] if unique else []) +
                   ["--table", dbf, ntx, expr], check=True, capture_output=True)
    # From the table's folder, where the sort's spool file goes.
    # spill: no memory from the system for the sort, which spills its runs as laid out in the
    # arena.
    env = dict(os.environ, DBCRUNCH_SORT_MEMORY="0") if spill else None
    run = subprocess.run([BUILD + "/dbcrunch", "t", "t"], stdin=subprocess.DEVNULL,
                         capture_output=True, cwd=folder, env=env)
    what = "%d records, %s%s%s" % (count, expr, " unique" if unique else "",
                               " spilled" if spill else "")
    failures = []
    if run.returncode != 0 or not run.stdout.startswith(b"Pack Complete\n"):
        return ["%s: dbcrunch %d %r" % (what, run.returncode, run.stderr[-300:])]

    table = dbfread.DBF(dbf, raw=True)
    records = list(table.records)
    today = datetime.date.today()
    if (table.header.numrecords, table.header.year % 100, table.header.month,
            table.header.day) != (len(kept), today.year % 100, today.month, today.day):
        failures.append("%s: header %s" % (what, table.header))
    names = [f[0] for f in FIELDS]
    if [b"".join(r[n] for n in names) for r in records] != [k[1:] for k in kept]:
        failures.append("%s: dbfread reads other records than the kept ones" % what)
    if list(table.deleted):
        failures.append("%s: deleted records remain" % what)

    model = sorted((EXPRESSIONS[expr](r), i + 1) for i, r in enumerate(records))
    if unique:
        model = [m for i, m in enumerate(model) if i == 0 or model[i - 1][0] != m[0]]
    walk = subprocess.run(["perl", "-e", PERL_WALK, dbf, ntx], capture_output=True)
    if walk.returncode != 0:
        return failures + ["%s: Perl XBase: %s" % (what, walk.stderr.decode()[-300:])]
    lines = walk.stdout.decode().splitlines()
    entries = [(bytes.fromhex(k), int(n)) for k, n in
               (line.split() for line in lines if not line.startswith("id "))]
    if entries != model:
        at = next((i for i, (a, b) in enumerate(zip(entries, model)) if a != b),
                  min(len(entries), len(model)))
        failures.append("%s: index walk differs at entry %d of %d/%d: %s, model %s" %
                        (what, at, len(entries), len(model), entries[at:at + 1], model[at:at + 1]))
    ids = [int(line[3:]) for line in lines if line.startswith("id ")]
    if ids != [int(records[n - 1]["ID"]) for _, n in model]:
        failures.append("%s: prepare_select_with_index gives other rows" % what)
    return failures


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for count in (0, 1, 60, 3000):
            for expr in EXPRESSIONS:
                failures += check(folder, count, expr, False)
        for expr in ("UPPER(NAME)+DTOS(D)", "AMT"):
            failures += check(folder, 3000, expr, True)
        # Enough keys that the arena's plan spills its runs to the spool file; with the sort's
        # usual memory they are sorted in memory instead.
        for spill in (True, False):
            failures += check(folder, 40000, "UPPER(NAME)+DTOS(D)", False, spill)
    for f in failures:
        print("FAILED:", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
