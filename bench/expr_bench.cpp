// Index keys per second: e4key of typical key expressions on records of a small table held
// in memory (the record changes before every evaluation), and the allocations it makes.
// Usage: expr_bench [evaluations]; the table is written to the current directory and removed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// NAME C20, HIRED D8, PRICE N10.2
constexpr int kRecordLength = 1 + 20 + 8 + 10;
constexpr int kRecords = 64;

std::string record(int i) {
    char buf[kRecordLength + 1];
    const char* names[] = {"Almeida", "berg", "Castro", "dubois", "Eriksen", "fontaine"};
    std::snprintf(buf, sizeof buf, " %-20s%04d%02d%02d%10.2f", names[i % 6], 1950 + i % 60,
                  1 + i % 12, 1 + i % 28, (i % 2 ? -1 : 1) * (i * 1234.567));
    if (i % 16 == 5) std::memset(buf + 21, ' ', 8);  // some blank dates
    return std::string(buf, kRecordLength);
}

void write_table(const char* path) {
    const int header = 32 + 32 * 3 + 1;
    std::string out(size_t(header), '\0');
    out[0] = 3;
    out[4] = char(kRecords);
    out[8] = char(header);
    out[10] = char(kRecordLength);
    const struct {
        const char* name;
        char type;
        int len, dec;
    } fields[] = {{"NAME", 'C', 20, 0}, {"HIRED", 'D', 8, 0}, {"PRICE", 'N', 10, 2}};
    for (int k = 0; k < 3; ++k) {
        char* d = out.data() + 32 + 32 * k;
        std::memcpy(d, fields[k].name, std::strlen(fields[k].name));
        d[11] = fields[k].type;
        d[16] = char(fields[k].len);
        d[17] = char(fields[k].dec);
    }
    out[size_t(header - 1)] = 0x0D;
    for (int i = 0; i < kRecords; ++i)
        out += record(i);
    out += '\x1A';
    std::ofstream(path, std::ios::binary) << out;
}

}  // namespace

int main(int argc, char** argv) {
    const long evaluations = argc > 1 ? std::atol(argv[1]) : 5000000;
    write_table("EXPRBNCH.DBF");
    if (d4init() < 0 || d4open("EXPRBNCH") < 0) return 1;
    TableSlot* table = d4current();
    std::vector<std::string> records;
    for (int i = 0; i < kRecords; ++i)
        records.push_back(record(i));

    const char* expressions[] = {"NAME", "UPPER(NAME)", "DTOS(HIRED)+NAME", "PRICE", "PRICE * 1"};
    std::printf("%-20s %14s %12s %10s\n", "expression", "evaluations/s", "ns/eval", "allocs");
    for (const char* text : expressions) {
        char* program = nullptr;
        if (e4parse(text, &program) < 0) return 1;
        long checksum = 0;
        const int allocs_before = os::calls(os::Op::alloc);
        const auto start = std::chrono::steady_clock::now();
        for (long n = 0; n < evaluations; ++n) {
            std::memcpy(table->current_record, records[size_t(n % kRecords)].data(), kRecordLength);
            const char* key = e4key(program);
            if (key == nullptr) return 1;
            checksum += key[e4len() - 1];
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int allocs = os::calls(os::Op::alloc) - allocs_before;
        std::printf("%-20s %14.0f %12.1f %10d   (checksum %ld)\n", text, evaluations / seconds,
                    seconds * 1e9 / double(evaluations), allocs, checksum);
        u4free(program);
    }
    d4close_all();
    std::filesystem::remove("EXPRBNCH.DBF");
    return 0;
}
