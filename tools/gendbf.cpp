// gendbf: writes a sample DBF table with deterministic contents: an id, character, numeric
// (with decimals and negative values), date (some of them blank) and logical fields, and a
// chosen share of the records marked deleted.
//
//   gendbf [--records N] [--deleted PERCENT] [--seed N] [--force] <table file>
//   gendbf -h | --help
//
// Records are 100 bytes long. Of every 100 consecutive records exactly PERCENT are deleted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// One column of the table. The header and the record length are derived from these entries, but
// make_record writes the columns by hand in the same order and widths, so both must change
// together.
struct Field {
    const char* name;
    char type;
    int length, decimals;
};
constexpr Field kFields[] = {
    {"ID", 'N', 8, 0},  {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0},  {"AMOUNT", 'N', 12, 2},
    {"QTY", 'N', 6, 0}, {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0}, {"NOTE", 'C', 14, 0},
};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];
// The fixed part of the header is as long as one descriptor, hence the count plus one; the last
// byte is the end mark. Eight fields give 32 * 9 + 1 = 289.
constexpr int kHeaderLength = kDbfDescriptorSize * (kFieldCount + 1) + 1;
// Starts at 1 for the deletion flag; the widths add 99.
constexpr int kRecordLength = [] {
    int n = 1;
    for (const Field& f : kFields)
        n += f.length;
    return n;
}();
static_assert(kRecordLength == 100);
// At 100 bytes a record this is 2,000,000,000 bytes plus the header, and the count fits the 32-bit
// field.
constexpr long kMaxRecords = 20000000;  // keeps the file below 2 GB

// The sizes of the three name lists (12, 10 and 7) are repeated as divisors in make_record;
// shortening a list without changing its divisor would read past its end.
constexpr const char* kFirst[] = {"Ada",   "Bruno", "Chiara", "Dmitri", "Elif", "Farid",
                                  "Greta", "Hugo",  "Ines",   "Jonas",  "Kofi", "Lena"};
constexpr const char* kLast[] = {"Almeida", "Berg",  "Castro", "Dubois",  "Eriksen",
                                 "Fischer", "Gallo", "Horvat", "Ivanova", "Jansen"};
constexpr const char* kCities[] = {"Lisbon", "Oslo", "Turin", "Lyon", "Gdansk", "Porto", "Graz"};
// February has 28 days here, so the dates are valid in any year.
constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void say(const std::string& text) {
    os::console_write(text.data(), text.size());
}

// The usage text: on standard output when asked for, else on standard error.
void usage(bool asked = false) {
    const char* text =
        "usage: gendbf [--records N] [--deleted PERCENT] [--seed N] [--force] <table file>\n"
        "  --records  number of records, 0 to 20000000 (default 1000)\n"
        "  --deleted  percent of the records marked deleted, 0 to 100 (default 10)\n"
        "  --seed     varies the contents (default 1)\n"
        "  --force    replace the file when it exists\n"
        "  -h, --help shows this text\n";
    if (asked)
        os::stdout_write(text);
    else
        say(text);
}

// Accepts a whole decimal number within the limits. Empty text and trailing characters such as
// "12x" are refused, and a number too large for long comes back as the largest long, which is
// above the limits used here. On failure *out keeps its value.
bool to_long(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

// The SplitMix64 step: neighbouring inputs give unrelated 64-bit results, so make_record can cut
// several values from different bits of one hash. The arithmetic is unsigned and wraps by
// definition.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Writes text left-aligned in a field of width bytes, padded with blanks.
void put(char* at, int width, const char* text) {
    // Text that is too long is cut. No terminating zero is written, since the next field follows
    // directly.
    size_t n = std::strlen(text);
    if (n > size_t(width)) n = size_t(width);
    std::memset(at, ' ', size_t(width));
    std::memcpy(at, text, n);
}

// Fills the 100 bytes at r for the zero-based record i. The contents depend on the arguments
// alone, so the same command line gives the same table.
void make_record(char* r, long i, long seed, long percent) {
    uint64_t h = mix(uint64_t(i) * 0x100000001B3ull + uint64_t(seed));
    // 37 and 100 have no common factor, so 100 consecutive records yield each remainder once and
    // exactly percent of them fall below the limit. With seed 1 and 10 percent, record 0 gives 1
    // and is deleted, record 1 gives 38 and stays.
    r[0] = (i * 37 + seed) % 100 < percent ? kDbfDeleted : kDbfPresent;
    char* f = r + 1;
    char text[64];
    std::snprintf(text, sizeof text, "%8ld", i + 1);
    put(f, 8, text);
    f += 8;
    std::snprintf(text, sizeof text, "%s %s", kFirst[h % 12], kLast[(h >> 8) % 10]);
    put(f, 30, text);
    f += 30;
    put(f, 20, kCities[(h >> 16) % 7]);
    f += 20;
    long cents = long((h >> 20) % 150000000) - 50000000;  // -500000.00 to 999999.99
    std::snprintf(text, sizeof text, "%12.2f", double(cents) / 100.0);
    put(f, 12, text);
    f += 12;
    // -5000 to 14999, which fits the six columns.
    std::snprintf(text, sizeof text, "%6ld", long((h >> 28) % 20000) - 5000);
    put(f, 6, text);
    f += 6;
    // One value in eight leaves the date blank.
    if ((h >> 40) % 8 == 0) {
        put(f, 8, "");  // a blank date
    } else {
        // The month stays zero-based to index the table of days and gets its 1 when printed. Years
        // run from 1930 to 2009.
        int month = int((h >> 44) % 12);
        int day = int((h >> 48) % uint64_t(kDaysInMonth[month])) + 1;
        std::snprintf(text, sizeof text, "%04d%02d%02d", 1930 + int((h >> 52) % 80), month + 1,
                      day);
        put(f, 8, text);
    }
    f += 8;
    *f++ = "TFYN"[(h >> 56) % 4];
    std::snprintf(text, sizeof text, "note %ld", (i * 7) % 100000);
    put(f, 14, text);
}

}  // namespace

int main(int argc, char** argv) {
    long records = 1000, percent = 10, seed = 1;
    bool force = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(true);
            return 0;
        } else if (a == "--force") {
            force = true;
        } else if ((a == "--records" || a == "--deleted" || a == "--seed") && i + 1 < argc) {
            // An option without a value does not get here; it falls through to the usage text.
            long* target = a == "--records" ? &records : a == "--deleted" ? &percent : &seed;
            long high = a == "--records" ? kMaxRecords : a == "--deleted" ? 100 : 1000000000;
            if (!to_long(argv[++i], 0, high, target)) {
                say("gendbf: " + a + " wants a number from 0 to " + std::to_string(high) +
                    ", not '" + argv[i] + "'\n");
                return 2;
            }
        } else if ((a.size() > 1 && a[0] == '-') || file != nullptr) {
            // An unknown option is never taken for a file name (write ./-x for such a file).
            usage();
            return 2;
        } else {
            // A lone "-" also counts as a file name.
            file = argv[i];
        }
    }
    if (file == nullptr) {
        usage();
        return 2;
    }

    std::vector<uint8_t> header(kHeaderLength, 0);
    header[0] = 0x03;                        // the version byte of a table without a memo file
    // The year counts from 1900. A fixed date keeps the output independent of the day it is made.
    dbf_set_date(header.data(), 100, 1, 1);  // 2000-01-01
    dbf_set_count(header.data(), int32_t(records));
    dbf_set_header_length(header.data(), kHeaderLength);
    dbf_set_record_length(header.data(), kRecordLength);
    for (int k = 0; k < kFieldCount; ++k) {
        const Field& f = kFields[k];
        dbf_descriptor_encode(dbf_descriptor(header.data(), kHeaderLength, k), f.name, f.type,
                              uint16_t(f.length), uint8_t(f.decimals));
    }
    header[kHeaderLength - 1] = kDbfDescriptorEnd;

    // Comes after all argument checks, so a bad command line does not cost the old file.
    if (force) os::remove(file);
    int16_t fd = u4open(file, kOpenCreate | kOpenQuiet);
    if (fd < 0) {
        say(std::string("gendbf: cannot create ") + file +
            " (it may exist already; --force replaces it)\n");
        return 1;
    }
    bool ok = u4write_quiet(fd, header.data(), kHeaderLength) == kHeaderLength;
    constexpr long kPerBlock = 600;
    // The extra byte is for the end mark when the last block is full.
    std::vector<char> block(size_t(kPerBlock * kRecordLength + 1));
    for (long i = 0; ok && i < records; i += kPerBlock) {
        long n = records - i < kPerBlock ? records - i : kPerBlock;
        for (long k = 0; k < n; ++k)
            make_record(&block[size_t(k * kRecordLength)], i + k, seed, percent);
        int32_t bytes = int32_t(n * kRecordLength);
        // The end mark goes out with the last block: 1000 records make blocks of 60000 and 40001
        // bytes.
        if (i + n == records) block[size_t(bytes++)] = char(kDbfEndOfFile);
        ok = u4write_quiet(fd, block.data(), bytes) == bytes;
    }
    // The loop does not run for an empty table, so the end mark is written here.
    if (ok && records == 0) ok = u4write_quiet(fd, &kDbfEndOfFile, 1) == 1;
    // Closes after a failed write too, and a failing close counts as a failed write.
    if (os::close(fd) != 0) ok = false;
    if (!ok) {
        say(std::string("gendbf: cannot write ") + file + "\n");
        // A partly written table is not left behind.
        os::remove(file);
        return 1;
    }
    return 0;
}
