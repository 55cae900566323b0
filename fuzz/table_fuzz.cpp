// Fuzzes the table open and everything the tool then does to the table: the input is written
// as a DBF file, opened, every record read, the table packed and closed, each in a fresh engine
// and a folder of its own. What comes out is checked against the input's bytes. Every input
// runs twice: opened exclusively with the whole arena, as the tool does, and opened shared
// with an arena of a few bytes, so that the pack moves many small chunks (or two records at a
// time through the record buffer) and every record read takes its record lock.
//
// Build and run for a bounded time (here 10 minutes) from the repository root:
//   CXX=clang++ cmake -S . -B build-fuzz-table -DDBCRUNCH_FUZZ=ON
//   cmake --build build-fuzz-table --target table_fuzz -j8
//   mkdir -p /tmp/table-corpus /tmp/table-findings && cp tests/fixtures/*.dbf /tmp/table-corpus
//   build-fuzz-table/fuzz/table_fuzz /tmp/table-corpus -max_total_time=600 -close_fd_mask=2 \
//       -artifact_prefix=/tmp/table-findings/ </dev/null
// Every error report waits for a key: standard input is end of input (Enter). -close_fd_mask=2
// silences the reports and the check messages; sanitizer and libFuzzer findings are still
// shown. Each input runs in a folder of its own, so a finding goes where -artifact_prefix says
// (an absolute path); replay it without -close_fd_mask to see which check failed:
//   build-fuzz-table/fuzz/table_fuzz /tmp/table-findings/crash-...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

constexpr int64_t kClock = 1709640000;  // a fixed day for the header's date

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "table_fuzz: %s\n", what);
        std::abort();
    }
}

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Opens, reads, packs and closes the table in T.DBF, whose bytes are input.
void run(const Bytes& input, bool exclusive) {
    error_state.last_error = 0;
    int16_t n = exclusive ? d4open_excl("t") : d4open("t");
    if (n < 0) {
        check(error_state.last_error == 200 || error_state.last_error == 260,
              "a failed open reports 200 or 260");
        check(table_state.list == -1 && table_state.selected == -1, "a failed open keeps no slot");
        check(read_all("T.DBF") == input, "a failed open leaves the file alone");
        return;
    }
    check(n == 0, "the first table is number 0");

    // The open table agrees with its header.
    const TableSlot* t = d4current();
    const int32_t header_length = d4header_length(t);
    const int32_t record_length = t->record_length;
    check(input.size() >= size_t(header_length), "the whole header was read");
    check(header_length >= 10 && header_length <= 32767, "header length in range");
    check(record_length >= 1 && record_length <= 32767, "record length in range");
    check(32 * (t->field_count + 1) <= header_length || t->field_count == 0,
          "descriptors lie within the header");
    int32_t offset = 1;
    for (int16_t i = 0; i < t->field_count; ++i) {
        check(t->fields[i].offset == offset, "fields follow each other");
        check(t->fields[i].length >= 0, "field lengths are not negative");
        offset += t->fields[i].length;
    }
    check(offset == record_length, "the record length is one plus the field lengths");

    const int32_t count = d4reccount();
    check(count == int32_t((input.size() - size_t(header_length)) / size_t(record_length)),
          "the record count is measured from the file length");
    for (int32_t r = 1; r <= count; ++r) {
        check(d4go(r) == 0, "every record reads");
        const auto* got = reinterpret_cast<const unsigned char*>(d4current()->current_record);
        check(std::equal(got, got + record_length,
                         input.begin() + header_length + int64_t(r - 1) * record_length),
              "a record reads as stored");
    }

    // A header that states another record length than its descriptors give is refused by the
    // pack, which would move the records along the wrong boundaries; nothing is written.
    if (t->stored_record_length != 0 && t->stored_record_length != record_length) {
        error_state.last_error = 0;
        check(d4pack() < 0 && error_state.last_error == 200, "the pack refuses with 200");
        check(d4close() == 0, "the close after a refused pack succeeds");
        check(read_all("T.DBF") == input, "a refused pack leaves the file alone");
        return;
    }
    check(d4pack() == 0, "the pack succeeds");
    Bytes expected(input.begin(), input.begin() + header_length);
    int32_t kept = 0;
    for (int32_t r = 1; r <= count; ++r) {
        auto at = input.begin() + header_length + int64_t(r - 1) * record_length;
        if (*at != ' ') continue;
        expected.insert(expected.end(), at, at + record_length);
        ++kept;
    }
    expected.push_back(0x1A);
    // The pack writes the kept records' count into the header as soon as the file is cut.
    for (size_t i = 0; i < 4; ++i)
        expected[4 + i] = uint8_t(uint32_t(kept) >> (8 * i));
    check(read_all("T.DBF") == expected, "the pack keeps the blank-flagged records in order");

    check(d4close() == 0, "the close succeeds");
    check(table_state.list == -1, "the close frees the slot");
    std::tm day{};
    os::local_time(kClock, &day);
    expected[1] = uint8_t(day.tm_year);
    expected[2] = uint8_t(day.tm_mon + 1);
    expected[3] = uint8_t(day.tm_mday);
    Bytes after = read_all("T.DBF");
    // The count is measured from the file length: with records of one byte (no field bytes)
    // the end byte is one record more.
    const uint32_t measured = uint32_t(kept) + (record_length == 1 ? 1 : 0);
    check(after.size() == expected.size() && get32(after, 4) == measured,
          "the close writes the measured count");
    for (size_t i = 4; i < 8; ++i)
        expected[i] = after[i];
    check(after == expected, "the close writes only the date and the count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path start = [] {
        if (!std::freopen("/dev/null", "r", stdin)) std::abort();
        return fs::current_path();
    }();
    char dir[] = "/tmp/table-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    fs::current_path(dir);
    const Bytes input(data, data + size);
    for (bool exclusive : {true, false}) {
        std::ofstream(std::string(dir) + "/T.DBF", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
        engine_reset();
        if (d4init() < 0) std::abort();
        if (!exclusive) m4setup(int32_t(1 + size % 97), 0, 1);
        os::set_clock(kClock);
        run(input, exclusive);
        engine_reset();
    }

    fs::current_path(start);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
