// Index keys per second: e4key of typical key expressions on records held in memory (the record
// changes before every evaluation), and the allocations it makes. Two tables: a small one of
// names, dates and prices, and one laid out as gendbf's (the table of the tool's benches) with
// the key of each of those benches.
// Usage: expr_bench [evaluations]; the tables are written to the current directory and removed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

struct FieldSpec {
    const char* name;
    char type;
    int len, dec;
};

// A table of the given fields and records, each record record_length bytes with its flag.
void write_table(const char* path, const std::vector<FieldSpec>& fields, int record_length,
                 const std::vector<std::string>& records) {
    const int header = 32 + 32 * int(fields.size()) + 1;
    std::string out(size_t(header), '\0');
    out[0] = 3;
    out[4] = char(records.size() & 0xFF);
    out[5] = char(records.size() >> 8);
    out[8] = char(header & 0xFF);
    out[9] = char(header >> 8);
    out[10] = char(record_length);
    for (size_t k = 0; k < fields.size(); ++k) {
        char* d = out.data() + 32 + 32 * k;
        std::memcpy(d, fields[k].name, std::strlen(fields[k].name));
        d[11] = fields[k].type;
        d[16] = char(fields[k].len);
        d[17] = char(fields[k].dec);
    }
    out[size_t(header - 1)] = 0x0D;
    for (const std::string& r : records)
        out += r;
    out += '\x1A';
    std::ofstream(path, std::ios::binary) << out;
}

// NAME C20, HIRED D8, PRICE N10.2
constexpr int kSmallLength = 1 + 20 + 8 + 10;

std::string small_record(int i) {
    char buf[kSmallLength + 1];
    const char* names[] = {"Almeida", "berg", "Castro", "dubois", "Eriksen", "fontaine"};
    std::snprintf(buf, sizeof buf, " %-20s%04d%02d%02d%10.2f", names[i % 6], 1950 + i % 60,
                  1 + i % 12, 1 + i % 28, (i % 2 ? -1 : 1) * (i * 1234.567));
    if (i % 16 == 5) std::memset(buf + 21, ' ', 8);  // some blank dates
    return std::string(buf, kSmallLength);
}

// ID N8, NAME C30, CITY C20, AMOUNT N12.2, QTY N6, BORN D8, ACTIVE L1, NOTE C14: gendbf's
// layout, with contents of the same kinds (negative amounts and quantities, blank dates).
constexpr int kBenchLength = 100;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string bench_record(int i) {
    const char* first[] = {"Ada", "Bruno", "Chiara", "Dmitri", "Elif", "Farid", "Greta", "Hugo"};
    const char* last[] = {"Almeida", "Berg", "Castro", "Dubois", "Eriksen", "Fischer", "Gallo"};
    const char* cities[] = {"Lisbon", "Oslo", "Turin", "Lyon", "Gdansk", "Porto", "Graz"};
    const uint64_t h = mix(uint64_t(i));
    char name[32];
    std::snprintf(name, sizeof name, "%s %s", first[h % 8], last[(h >> 8) % 7]);
    char born[9] = "        ";
    if ((h >> 40) % 8 != 0)
        std::snprintf(born, sizeof born, "%04d%02d%02d", 1930 + int((h >> 52) % 80),
                      1 + int((h >> 44) % 12), 1 + int((h >> 48) % 28));
    const long cents = long((h >> 20) % 150000000) - 50000000;
    char buf[kBenchLength + 1];
    std::snprintf(buf, sizeof buf, " %8d%-30s%-20s%12.2f%6ld%s%c%-14s", i + 1, name,
                  cities[(h >> 16) % 7], double(cents) / 100.0, long((h >> 28) % 20000) - 5000,
                  born, "TFYN"[(h >> 56) % 4], "note");
    return std::string(buf, kBenchLength);
}

// Evaluates each expression on the selected table, the records in turn in its current record.
bool run(const std::vector<std::string>& records, const std::vector<const char*>& expressions,
         long evaluations) {
    TableSlot* table = d4current();
    const size_t length = records[0].size();
    for (const char* text : expressions) {
        char* program = nullptr;
        if (e4parse(text, &program) < 0) return false;
        long checksum = 0;
        const int allocs_before = os::calls(os::Op::alloc);
        const auto start = std::chrono::steady_clock::now();
        for (long n = 0; n < evaluations; ++n) {
            std::memcpy(table->current_record, records[size_t(n) % records.size()].data(), length);
            const char* key = e4key(program);
            if (key == nullptr) return false;
            checksum += key[e4len() - 1];
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int allocs = os::calls(os::Op::alloc) - allocs_before;
        std::printf("%-24s %14.0f %12.1f %10d   (checksum %ld)\n", text, evaluations / seconds,
                    seconds * 1e9 / double(evaluations), allocs, checksum);
        u4free(program);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long evaluations = argc > 1 ? std::atol(argv[1]) : 5000000;
    std::vector<std::string> small, bench;
    for (int i = 0; i < 64; ++i)
        small.push_back(small_record(i));
    for (int i = 0; i < 4096; ++i)
        bench.push_back(bench_record(i));
    write_table("EXPRBNCH.DBF", {{"NAME", 'C', 20, 0}, {"HIRED", 'D', 8, 0}, {"PRICE", 'N', 10, 2}},
                kSmallLength, small);
    write_table("EXPRKEYS.DBF",
                {{"ID", 'N', 8, 0},
                 {"NAME", 'C', 30, 0},
                 {"CITY", 'C', 20, 0},
                 {"AMOUNT", 'N', 12, 2},
                 {"QTY", 'N', 6, 0},
                 {"BORN", 'D', 8, 0},
                 {"ACTIVE", 'L', 1, 0},
                 {"NOTE", 'C', 14, 0}},
                kBenchLength, bench);
    if (d4init() < 0) return 1;
    std::printf("%-24s %14s %12s %10s\n", "expression", "evaluations/s", "ns/eval", "allocs");
    // The keys of the tool's benches first, on a table opened after another one, as the slots
    // of a run that has opened more than one table lie.
    const int16_t small_table = d4open("EXPRBNCH");
    if (small_table < 0 || d4open("EXPRKEYS") < 0) return 1;
    if (!run(bench,
             {"UPPER(NAME)", "ID", "AMOUNT", "QTY*2", "DTOS(BORN)", "CITY+NAME",
              "UPPER(CITY)+DTOS(BORN)", "SUBSTR(NAME,1,8)"},
             evaluations))
        return 1;
    d4select(small_table);
    if (!run(small, {"NAME", "UPPER(NAME)", "DTOS(HIRED)+NAME", "PRICE", "PRICE * 1"}, evaluations))
        return 1;
    d4close_all();
    std::filesystem::remove("EXPRBNCH.DBF");
    std::filesystem::remove("EXPRKEYS.DBF");
    return 0;
}
