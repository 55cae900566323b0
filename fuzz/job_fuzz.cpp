// Fuzzes the tool's whole job: the input is split into a table and an index file, and the job
// runs as the tool runs it (open exclusively, open the index, pack with the rebuild, close).
// What comes out is checked against the input: a job that succeeded leaves exactly the kept
// records in order and an index that the tree checker accepts with one key per record; a job
// that failed leaves every kept record in the table at least once; a failed open leaves the
// table alone.
//
// The input: byte 0 chooses (bit 0) whether the index header is made consistent with the
// table's first field, so that most inputs reach the rebuild, and (bits 1 to 3) a smaller arena
// so that the rebuild spills; bytes 1 and 2 are the table's length; the table's bytes follow,
// then the index file's.
//
// Build and run for a bounded time (here 10 minutes) from the repository root:
//   CXX=clang++ cmake -S . -B build-fuzz-job -DDBCRUNCH_FUZZ=ON
//   cmake --build build-fuzz-job --target job_fuzz -j8
//   mkdir -p /tmp/job-corpus /tmp/job-findings && cp fuzz/seeds/job-* /tmp/job-corpus
//   build-fuzz-job/fuzz/job_fuzz /tmp/job-corpus -max_total_time=600 -close_fd_mask=2 \
//       -artifact_prefix=/tmp/job-findings/ </dev/null
// Each input runs in a folder of its own in /dev/shm (the job syncs its files); replay a
// finding without -close_fd_mask to see which check failed. An input that makes the engine end
// the program (an error screen, then status 1) leaves its folder, with the input as INPUT. Earlier
// findings are kept among the seeds (fuzz/seeds/job-finding-*); replaying them checks they stay
// mended:
//   build-fuzz-job/fuzz/job_fuzz fuzz/seeds/job-finding-* </dev/null
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "job_fuzz: %s\n", what);
        std::abort();
    }
}

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct TableShape {
    int header_length = 0, record_length = 0;
};

// The header and record lengths of the selected table as the engine reads them (the record
// length from the fields).
TableShape shape_of_open_table() {
    const TableSlot* t = d4current();
    return {int(d4header_length(t)), int(t->record_length)};
}

std::vector<std::string> records_of(const Bytes& table, TableShape s) {
    std::vector<std::string> out;
    if (s.record_length <= 0) return out;
    for (size_t at = size_t(s.header_length); at + size_t(s.record_length) <= table.size();
         at += size_t(s.record_length))
        out.emplace_back(table.begin() + long(at), table.begin() + long(at) + s.record_length);
    return out;
}

// An index header for the table's first field, its key length as the field's, over the
// fuzzed index bytes' pages.
Bytes consistent_index(const Bytes& table, Bytes index) {
    if (table.size() < 64) return index;
    char name[12] = {};
    std::memcpy(name, &table[32], 11);
    const char type = char(table[43]);
    int16_t length = type == 'D' ? 8 : int16_t(table[48]);
    if (length < 1 || length > 100) length = 10;
    NtxHeader h{};
    NtxGeometry g = ntx_geometry(length);
    h.signature = kNtxSignature;
    h.root = kNtxPageSize;
    h.item_size = g.item_size;
    h.key_length = length;
    h.key_decimals = type == 'N' ? int16_t(table[49]) : 0;
    h.max_items = g.max_items;
    h.half_page = g.half_page;
    std::strncpy(h.key_expr, name, sizeof h.key_expr - 1);
    if (index.size() < size_t(2 * kNtxPageSize)) index.resize(2 * kNtxPageSize, 0);
    ntx_header_encode(h, index.data());
    if ((index[kNtxPageSize] | index[kNtxPageSize + 1]) == 0)
        ntx_page_init(index.data() + kNtxPageSize, g.max_items, g.item_size);
    return index;
}

void run(const Bytes& table, const Bytes& index, int32_t arena) {
    write_all("T.DBF", table);
    write_all("T.NTX", index);
    engine_reset();
    if (d4init() < 0) std::abort();
    if (arena > 0) m4setup(arena, 0, 1);

    if (d4open_excl("t") != 0) {
        check(read_all("T.DBF") == table, "a table that did not open is left alone");
        return;
    }
    const TableShape s = shape_of_open_table();
    std::vector<std::string> kept;
    for (const std::string& r : records_of(table, s))
        if (r[0] == ' ') kept.push_back(r);

    int16_t ix = i4open("t");
    if (ix != 0) {
        engine_reset();
        check(read_all("T.DBF") == table, "a failed index open leaves the table alone");
        return;
    }
    i4select(ix);
    const int16_t packed = d4pack();
    const int16_t closed = d4close_all();
    engine_reset();
    const Bytes after = read_all("T.DBF");
    const std::vector<std::string> held = records_of(after, s);
    if (packed != 0 || closed != 0) {
        std::set<std::string> present(held.begin(), held.end());
        for (const std::string& r : kept)
            check(present.count(r) == 1, "a failed job keeps every kept record");
        return;
    }

    // A record of one byte has no fields: the end byte then counts as one more record.
    std::vector<std::string> expected = kept;
    if (s.record_length == 1) expected.push_back("\x1A");
    check(held == expected, "the job keeps exactly the kept records, in order");

    if (d4init() < 0) std::abort();
    check(d4open("t") == 0, "the packed table opens");
    ix = i4open("t");
    check(ix == 0, "the rebuilt index opens");
    char message[256] = {};
    I4CheckLeaves leaves;
    const int32_t keys = i4check(ix, true, message, sizeof message, nullptr, nullptr, &leaves);
    if (keys < 0) std::fprintf(stderr, "job_fuzz: %s\n", message);
    check(keys == int32_t(kept.size()), "the tree checker accepts one key per record kept");
    check(leaves.depths() == 1, "every leaf of the rebuilt index lies at one depth");
    engine_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path start = [] {
        if (!std::freopen("/dev/null", "r", stdin)) std::abort();
        return fs::current_path();
    }();
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const size_t table_length = std::min(size - 3, size_t(data[1] | data[2] << 8));
    const Bytes table(data + 3, data + 3 + table_length);
    Bytes index(data + 3 + table_length, data + size);
    if ((mode & 1) != 0) index = consistent_index(table, index);
    // No arena of its own, or one from 4 KB to 28 KB.
    const int32_t arena = (mode >> 1 & 7) == 0 ? 0 : int32_t(mode >> 1 & 7) * 4096;

    char dir[] = "/dev/shm/job-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    fs::current_path(dir);
    // An error the engine cannot go on from ends the program (status 1) past libFuzzer, which
    // then keeps no artifact: the folder stays behind with the input in it.
    write_all("INPUT", Bytes(data, data + size));
    os::set_clock(1709640000);
    run(table, index, arena);
    fs::current_path(start);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
