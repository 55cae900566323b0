// Record writes with index maintenance: a table of N records (default 200,000) with a
// non-unique NAME index (key length 20) and a unique CODE index (key length 10), both written
// by the rebuild; then random rewrites that move both keys, rewrites of a field no key uses, and
// appends, each in writes per second. Beside them, measured in the same run on the same data:
// the same rewrites on the table without its indexes, and the rebuild of both indexes. Every
// phase holds the lock of the whole table, so that no record lock is taken per write. Usage:
// write_bench [records]; the files go to a temporary folder that is removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kName = 20, kCode = 10, kNote = 10;
constexpr int kRecord = 1 + kName + kCode + kNote;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void put(std::string& r, int at, int width, const std::string& text) {
    std::memset(&r[size_t(at)], ' ', size_t(width));
    std::memcpy(&r[size_t(at)], text.data(), std::min(text.size(), size_t(width)));
}

// A prefix and a number as text (printf, which does not trip the compiler's overlap warning
// that string concatenation does at -O2).
std::string text(const char* prefix, unsigned long n) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%lu", prefix, n);
    return b;
}

std::string code_of(long n) {
    return text("C", static_cast<unsigned long>(n));
}

bool write_table(long count, std::mt19937& rng) {
    const int fields = 3;
    std::vector<unsigned char> dbf(size_t(32 * (fields + 1) + 1), 0);
    dbf[0] = 3;
    dbf[8] = uint8_t(dbf.size() & 0xFF);
    dbf[9] = uint8_t(dbf.size() >> 8);
    dbf[10] = kRecord;
    const char* names[] = {"NAME", "CODE", "NOTE"};
    const int widths[] = {kName, kCode, kNote};
    for (int i = 0; i < fields; ++i) {
        unsigned char* d = &dbf[size_t(32 * (i + 1))];
        std::memcpy(d, names[i], std::strlen(names[i]));
        d[11] = 'C';
        d[16] = uint8_t(widths[i]);
    }
    dbf[size_t(32 * (fields + 1))] = 0x0D;
    le_put32(&dbf[4], uint32_t(count));
    std::string r(kRecord, ' ');
    for (long n = 1; n <= count; ++n) {
        put(r, 1, kName, text("name", rng() % 5000));
        put(r, 1 + kName, kCode, code_of(n));
        put(r, 1 + kName + kCode, kNote, text("", static_cast<unsigned long>(n)));
        dbf.insert(dbf.end(), r.begin(), r.end());
    }
    dbf.push_back(0x1A);
    std::ofstream out("BENCH.DBF", std::ios::binary);
    out.write(reinterpret_cast<const char*>(dbf.data()), std::streamsize(dbf.size()));
    return bool(out);
}

bool write_index(const char* file, const char* expr, int16_t key_length, bool unique) {
    const NtxGeometry g = ntx_geometry(key_length);
    NtxHeader h{};
    h.signature = kNtxSignature;
    h.root = kNtxPageSize;
    h.item_size = g.item_size;
    h.key_length = key_length;
    h.max_items = g.max_items;
    h.half_page = g.half_page;
    h.unique = unique ? 1 : 0;
    std::strcpy(h.key_expr, expr);
    std::vector<uint8_t> ntx(2 * kNtxPageSize, 0);
    ntx_header_encode(h, ntx.data());
    ntx_page_init(ntx.data() + kNtxPageSize, g.max_items, g.item_size);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ntx.data()), std::streamsize(ntx.size()));
    return bool(out);
}

// Rewrites `count` random records through d4go and d4write; `keys` changes NAME and CODE,
// otherwise only NOTE. Returns the seconds, or -1 when a write fails.
double rewrites(long records, long count, bool keys, std::mt19937& rng, long* next_code) {
    Clock::time_point t0 = Clock::now();
    for (long i = 0; i < count; ++i) {
        const int32_t r = int32_t(rng() % uint32_t(records)) + 1;
        if (d4go(r) != 0) return -1;
        std::string c(d4current()->current_record, size_t(kRecord));
        if (keys) {
            put(c, 1, kName, text("name", rng() % 5000));
            put(c, 1 + kName, kCode, code_of((*next_code)++));
        }
        put(c, 1 + kName + kCode, kNote, text("", rng()));
        std::memcpy(d4current()->current_record, c.data(), c.size());
        if (d4write(r) != 0) return -1;
    }
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 200000;
    if (records <= 0 || records > 5000000) {
        std::fprintf(stderr, "usage: write_bench [records, 1 to 5000000]\n");
        return 2;
    }
    fs::path dir =
        fs::temp_directory_path() /
        ("dbcrunch-write-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::mt19937 rng(20261223);
    if (!write_table(records, rng) || !write_index("NAME.NTX", "NAME", kName, false) ||
        !write_index("CODE.NTX", "CODE", kCode, true) || d4init() != 0)
        return 1;
    long next_code = records + 1;
    const long count = records / 2;

    // The rewrites on the table alone first.
    if (d4open("BENCH") < 0 || d4lock(-1, 1) != 0) return 1;
    const double plain_s = rewrites(records, count, false, rng, &next_code);
    if (plain_s < 0 || d4close() != 0 || d4open("BENCH") < 0) return 1;
    const int16_t code = i4open("CODE"), name = i4open("NAME");
    if (code < 0 || name < 0) return 1;
    os::clear_faults();

    Clock::time_point b0 = Clock::now();
    if (i4reindex(-1) != 0) return 1;
    const double rebuild_s = seconds_since(b0);
    if (d4lock(-1, 1) != 0) return 1;  // every phase runs under the whole-file lock

    const double moving_s = rewrites(records, count, true, rng, &next_code);
    const double note_s = rewrites(records, count, false, rng, &next_code);
    Clock::time_point a0 = Clock::now();
    const long appends = records / 4;
    std::string c(kRecord, ' ');
    for (long i = 0; i < appends; ++i) {
        put(c, 1, kName, text("name", rng() % 5000));
        put(c, 1 + kName, kCode, code_of(next_code++));
        std::memcpy(d4current()->current_record, c.data(), c.size());
        if (d4append() != 0) return 1;
    }
    const double append_s = seconds_since(a0);
    if (moving_s < 0 || note_s < 0 || d4unlock(-1) != 0) return 1;
    char message[200];
    const int32_t name_keys = i4check(name, false, message, int32_t(sizeof message));
    const int32_t code_keys = i4check(code, false, message, int32_t(sizeof message));
    if (d4close() != 0) return 1;

    std::printf("table: %ld records of %d bytes; NAME index (key 20), unique CODE index (key 10)\n",
                records, kRecord);
    std::printf("rebuild of both indexes: %.3f s\n", rebuild_s);
    std::printf("rewrites moving both keys: %ld in %.3f s, %.0f writes/s\n", count, moving_s,
                double(count) / moving_s);
    std::printf("rewrites of a field no key uses: %ld in %.3f s, %.0f writes/s\n", count, note_s,
                double(count) / note_s);
    std::printf("appends: %ld in %.3f s, %.0f writes/s\n", appends, append_s,
                double(appends) / append_s);
    std::printf("the same number of rewrites on the table without indexes: %.3f s, %.0f writes/s\n",
                plain_s, double(count) / plain_s);
    std::printf(
        "ratios: key-moving rewrite %.1fx a plain rewrite; non-key rewrite %.1fx; "
        "rewriting half the records %.1fx the rebuild\n",
        moving_s / plain_s, note_s / plain_s, moving_s / rebuild_s);
    std::printf("tree checker: NAME %d keys, CODE %d keys (of %ld records)\n", name_keys, code_keys,
                records + appends);

    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return name_keys == int32_t(records + appends) && code_keys == int32_t(records + appends) ? 0
                                                                                              : 1;
}
