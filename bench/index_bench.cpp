// Key insertion and seeks through the page cache as the engine sizes it (12 pages for all
// indexes): 1,000,000 random 10-byte keys added one by one with i4add, then 1,000,000 i4seeks of
// keys in the index, keys per second; beside them std::stable_sort of the same keys and
// std::lower_bound of the same searches, measured in the same run. Usage: index_bench [keys]; the
// files go to a temporary folder that is removed at the end.
#include <algorithm>
#include <array>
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

constexpr int16_t kKeyLength = 10;
using Key = std::array<char, kKeyLength + 1>;  // NUL-terminated, for i4seek's text

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A table of one character field KEY C(10) and no records, and an index on KEY with an empty
// root leaf, laid out as the rebuild lays out a new index.
bool write_files() {
    std::vector<unsigned char> dbf(32 * 2 + 1, 0);
    dbf[0] = 3;
    dbf[8] = uint8_t(dbf.size());
    dbf[10] = 1 + kKeyLength;
    std::memcpy(&dbf[32], "KEY", 3);
    dbf[32 + 11] = 'C';
    dbf[32 + 16] = kKeyLength;
    dbf[64] = 0x0D;
    dbf.push_back(0x1A);
    std::ofstream("BENCH.DBF", std::ios::binary)
        .write(reinterpret_cast<const char*>(dbf.data()), std::streamsize(dbf.size()));

    NtxGeometry g = ntx_geometry(kKeyLength);
    NtxHeader h{};
    h.signature = kNtxSignature;
    h.root = kNtxPageSize;
    h.item_size = g.item_size;
    h.key_length = kKeyLength;
    h.max_items = g.max_items;
    h.half_page = g.half_page;
    std::strcpy(h.key_expr, "KEY");
    std::vector<uint8_t> ntx(2 * kNtxPageSize, 0);
    ntx_header_encode(h, ntx.data());
    ntx_page_init(ntx.data() + kNtxPageSize, g.max_items, g.item_size);
    std::ofstream out("BENCH.NTX", std::ios::binary);
    out.write(reinterpret_cast<const char*>(ntx.data()), std::streamsize(ntx.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (count <= 0 || count > 20000000) {
        std::fprintf(stderr, "usage: index_bench [keys, 1 to 20000000]\n");
        return 2;
    }
    fs::path dir =
        fs::temp_directory_path() /
        ("dbcrunch-index-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    fs::current_path(dir);
    if (!write_files() || d4init() != 0 || d4open("BENCH") < 0) return 1;
    int16_t index = i4open("BENCH");
    if (index < 0) return 1;

    // Random keys of letters and digits (so that they are texts for i4seek), record numbers
    // 1, 2, ...; a few repeat, as real keys do.
    std::mt19937 rng(20261223);
    const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::vector<Key> keys(static_cast<size_t>(count));
    for (Key& k : keys) {
        for (int i = 0; i < kKeyLength; ++i)
            k[size_t(i)] = alphabet[rng() % 62];
        k[kKeyLength] = '\0';
    }

    os::clear_faults();
    Clock::time_point t0 = Clock::now();
    for (long i = 0; i < count; ++i) {
        if (i4add(index, keys[size_t(i)].data(), int32_t(i + 1)) != 0) {
            std::fprintf(stderr, "index_bench: i4add failed at key %ld\n", i);
            return 1;
        }
    }
    const double add_s = seconds_since(t0);
    const int add_reads = os::calls(os::Op::read), add_writes = os::calls(os::Op::write);
    Clock::time_point f0 = Clock::now();
    if (i4flush(index) != 0) return 1;
    const double flush_s = seconds_since(f0);

    std::vector<Key> sorted = keys;
    Clock::time_point s0 = Clock::now();
    std::stable_sort(sorted.begin(), sorted.end());
    const double sort_s = seconds_since(s0);

    // Seeks of keys in random order, each found whole (result 0).
    std::vector<size_t> order(static_cast<size_t>(count));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = size_t(rng() % uint32_t(count));
    os::clear_faults();
    Clock::time_point q0 = Clock::now();
    long found = 0;
    for (size_t i : order)
        found += i4seek(index, keys[i].data()) == 0;
    const double seek_s = seconds_since(q0);
    const int seek_reads = os::calls(os::Op::read);
    Clock::time_point b0 = Clock::now();
    long found_std = 0;
    for (size_t i : order)
        found_std += std::binary_search(sorted.begin(), sorted.end(), keys[i]);
    const double bsearch_s = seconds_since(b0);

    char message[200];
    Clock::time_point c0 = Clock::now();
    int32_t checked = i4check(index, false, message, int32_t(sizeof message));
    const double check_s = seconds_since(c0);
    const long file_size = long(fs::file_size("BENCH.NTX"));

    std::printf("keys: %ld of %d bytes, page cache %d pages\n", count, kKeyLength,
                h4capacity(index_state.block_pool));
    std::printf("i4add:  %.3f s, %.0f keys/s; %d page reads, %d page writes; flush %.3f s\n", add_s,
                double(count) / add_s, add_reads, add_writes, flush_s);
    std::printf("        std::stable_sort of the same keys %.3f s: i4add takes %.1fx as long\n",
                sort_s, add_s / sort_s);
    std::printf("i4seek: %.3f s, %.0f seeks/s; %ld of %ld found whole; %d page reads\n", seek_s,
                double(count) / seek_s, found, count, seek_reads);
    std::printf(
        "        std::binary_search of the same keys %.3f s (%ld found): i4seek takes "
        "%.1fx as long\n",
        bsearch_s, found_std, seek_s / bsearch_s);
    std::printf("index: %ld bytes, %ld pages, root at %d; tree checker %d keys in %.3f s%s%s\n",
                file_size, file_size / kNtxPageSize - 1, i4slot(index)->header.root, checked,
                check_s, checked < 0 ? ": " : "", checked < 0 ? message : "");

    d4close();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return checked == int32_t(count) && found == count ? 0 : 1;
}
