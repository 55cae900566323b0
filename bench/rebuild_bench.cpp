// Rebuild benchmark: the largest generated table whose index on UPPER(NAME) (a 30-byte key) the
// engine's 64512-byte arena can rebuild, packed and rebuilt by the engine; the time set beside
// copying the same file with cp and beside std::stable_sort of the same keys, all in one run;
// then the rebuild of the packed table, whole and step by step, each step timed as the rebuild
// runs it.
//
//   rebuild_bench [trials]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/reindex/reindex_internal.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int16_t kKeyLength = 30;
constexpr int kDeletedPercent = 10;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Whether the rebuild's memory plan finds a layout in the arena for this many keys; with
// buffered false also the unbuffered set-up may be used.
bool plan_fits(int32_t keys, bool buffered) {
    RebuildJob job(-1, keys);
    i4job_key_length(job, kKeyLength);
    m4reset();
    if (m4take(i4levels(keys, job.max_items), uint16_t(kLevelBufferSize)) == nullptr) return false;
    m4mark();
    bool fits = false;
    for (int32_t size : {kRebuildLargeBuffer, kRebuildSmallBuffer, int32_t(0)}) {
        if (buffered && size == 0) break;
        m4release();
        int16_t rc = i4setup_sort(job, size);
        if (rc > 0) s4free();
        if (rc >= 0) {
            fits = true;
            break;
        }
    }
    s4free();
    m4reset();
    return fits;
}

// Records kept by gendbf's deletion pattern among the first n.
long kept_of(long n) {
    long kept = 0;
    for (long i = 0; i < n; ++i)
        kept += (i * 37 + 1) % 100 >= kDeletedPercent;
    return kept;
}

bool open_pair() {
    return d4open_excl("WORK") == 0 && i4open("WORK") == 0 && i4select(0) >= -1;
}

// Packs and rebuilds a table that keeps max_keys records, and prints the figures.
bool measure(int32_t max_keys, int trials) {
    long records = long(max_keys) * 100 / (100 - kDeletedPercent);
    while (kept_of(records) > max_keys)
        --records;
    const long kept = kept_of(records);

    fs::path dir = fs::temp_directory_path() /
                   ("dbcrunch-rbench-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    fs::current_path(dir);
    const std::string tools = TOOLS_DIR;
    if (run(tools + "/gendbf --force --records " + std::to_string(records) + " --deleted " +
            std::to_string(kDeletedPercent) + " MASTER.DBF") != 0 ||
        run(tools + "/ntxcreate --force MASTER.NTX 'UPPER(NAME)' 30") != 0) {
        std::fprintf(stderr, "rebuild_bench: cannot generate the table and index\n");
        return false;
    }
    const uintmax_t size = fs::file_size("MASTER.DBF");

    std::vector<double> pack_times, copy_times, sort_times, rebuild_times;
    std::vector<double> begin_times, collect_times, delivery_times, tree_times, finish_times,
        end_times;
    for (int t = 0; t < trials; ++t) {
        fs::remove("WORK.DBF");
        Clock::time_point c0 = Clock::now();
        if (run("/bin/cp MASTER.DBF WORK.DBF") != 0) return false;
        copy_times.push_back(seconds_since(c0));
        fs::copy_file("MASTER.NTX", "WORK.NTX", fs::copy_options::overwrite_existing);

        // The whole job: pack, rebuild, close.
        Clock::time_point p0 = Clock::now();
        if (!open_pair() || d4pack() != 0 || d4close_all() != 0) {
            std::fprintf(stderr, "rebuild_bench: the pack failed\n");
            return false;
        }
        pack_times.push_back(seconds_since(p0));

        // The same keys sorted by the standard library: key text, then record number.
        {
            std::FILE* f = std::fopen("WORK.DBF", "rb");
            std::vector<unsigned char> bytes(fs::file_size("WORK.DBF"));
            if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
                return false;
            std::fclose(f);
            const size_t header = bytes[8] | bytes[9] << 8;
            using Item = std::pair<std::array<char, kKeyLength>, int32_t>;
            std::vector<Item> items(static_cast<size_t>(kept));
            Clock::time_point s0 = Clock::now();
            for (size_t i = 0; i < items.size(); ++i) {
                const unsigned char* name = &bytes[header + i * 100 + 9];
                for (int j = 0; j < kKeyLength; ++j)
                    items[i].first[size_t(j)] = char(std::toupper(name[j]));
                items[i].second = int32_t(i + 1);
            }
            std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                return std::memcmp(a.first.data(), b.first.data(), kKeyLength) < 0;
            });
            sort_times.push_back(seconds_since(s0));
        }

        // The rebuild of the packed table as the pack runs it, whole.
        {
            if (!open_pair()) return false;
            Clock::time_point r0 = Clock::now();
            if (i4reindex(-1) != 0) return false;
            rebuild_times.push_back(seconds_since(r0));
            if (d4close_all() != 0) return false;
        }

        // The same rebuild's steps, each timed: the set-up with the memory plan, the records
        // read with their keys put to the sort, the sort's delivery with the tree's pages
        // written, the header, the clean-up. In a pass of its own, the
        // sort's delivery alone, the items taken and dropped.
        for (bool delivery_alone : {false, true}) {
            if (!open_pair() || d4lock_all(1, 1) != 0) return false;
            ArenaState saved;
            m4save(&saved);
            RebuildJob job(0, d4reccount());
            Clock::time_point at = Clock::now();
            auto step = [&at](std::vector<double>& times) {
                times.push_back(seconds_since(at));
                at = Clock::now();
            };
            int16_t rc = i4rebuild_begin(job);
            if (!delivery_alone) step(begin_times);
            if (rc == 0) rc = i4collect(job);
            if (!delivery_alone) step(collect_times);
            at = Clock::now();
            if (delivery_alone) {
                const char* item = nullptr;
                do {
                    if (rc == 0) rc = s4get(&item);
                } while (rc == 0 && item != nullptr);
                step(delivery_times);
            } else {
                if (rc == 0) rc = i4build_tree(job);
                step(tree_times);
                if (rc == 0) rc = i4rebuild_finish(job);
                step(finish_times);
            }
            rc = i4rebuild_end(job, rc);
            if (!delivery_alone) step(end_times);
            m4restore(&saved);
            if (rc != 0 || d4close_all() != 0) return false;
        }
    }
    fs::current_path(dir.parent_path());
    fs::remove_all(dir);

    const double pack = median(pack_times), copy = median(copy_times), sort = median(sort_times);
    const double rebuild = median(rebuild_times), begin = median(begin_times);
    const double collect = median(collect_times), tree = median(tree_times);
    const double finish = median(finish_times), end = median(end_times);
    std::printf("table: %ld records of 100 bytes, %d%% deleted, %ld kept, %.1f MB\n", records,
                kDeletedPercent, kept, double(size) / 1e6);
    std::printf("medians of %d trials, in one run:\n", trials);
    std::printf("  pack, rebuild and close:      %.3f s\n", pack);
    std::printf("  cp of the same file:          %.3f s   ratio %.2f\n", copy, pack / copy);
    std::printf("  std::stable_sort of the keys: %.3f s   ratio %.2f\n", sort, pack / sort);
    std::printf("rebuild of the packed table:    %.3f s\n", rebuild);
    std::printf("  its steps, each timed on its own (they leave out the table lock):\n");
    std::printf("  set-up and memory plan:       %.3f s\n", begin);
    std::printf("  read and key building, puts:  %.3f s\n", collect);
    std::printf("  delivery and tree writing:    %.3f s   (the delivery alone: %.3f s)\n", tree,
                median(delivery_times));
    std::printf("  header:                       %.3f s\n", finish);
    std::printf("  clean-up and flush:           %.3f s\n", end);
    std::printf("  sum of the steps:             %.3f s\n", begin + collect + tree + finish + end);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int trials = argc > 1 ? std::atoi(argv[1]) : 3;
    if (trials <= 0) {
        std::fprintf(stderr, "usage: rebuild_bench [trials]\n");
        return 2;
    }
    d4init();
    // The largest key count that the arena can rebuild (with the 8192-byte buffer, and at all,
    // unbuffered), and a table that keeps that many.
    auto largest = [](bool buffered) {
        int32_t lo = 1, hi = 2000000;
        while (lo < hi) {
            int32_t mid = lo + (hi - lo + 1) / 2;
            if (plan_fits(mid, buffered))
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    };
    const int32_t max_buffered = largest(true);
    const int32_t max_keys = largest(false);
    std::printf("largest index on UPPER(NAME) the 64512-byte arena rebuilds: %d keys\n",
                int(max_keys));
    std::printf(
        "  with the 8192-byte I/O buffer: %d keys; beyond that with none in the arena (the "
        "records and pages then go through a side buffer)\n\n",
        int(max_buffered));
    for (int32_t keys : {max_buffered, max_keys}) {
        if (!measure(keys, trials)) {
            std::fprintf(stderr, "rebuild_bench: the run for %d keys failed\n", int(keys));
            return 1;
        }
        std::printf("\n");
    }
    return 0;
}
