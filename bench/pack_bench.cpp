// Pack benchmark: generated tables of 1,000,000 records of 100 bytes, only the first of them or
// 1%, 10% and 50% of them deleted, packed and closed by the engine with its syncs; the time set
// beside copying the same file with cp and making the copy durable with sync.
//
//   pack_bench [records] [trials]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    int trials = argc > 2 ? std::atoi(argv[2]) : 5;
    if (records <= 0 || trials <= 0) {
        std::fprintf(stderr, "usage: pack_bench [records] [trials]\n");
        return 2;
    }
    fs::path dir = fs::temp_directory_path() /
                   ("dbcrunch-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    fs::current_path(dir);
    d4init();
    std::printf("table: %ld records of 100 bytes\n", records);
    // 0: only the first record deleted, the records moving down by one.
    for (long percent : {0L, 1L, 10L, 50L}) {
        std::string gen = std::string(TOOLS_DIR) + "/gendbf --force --records " +
                          std::to_string(records) + " --deleted " + std::to_string(percent) +
                          " MASTER.DBF";
        if (run(gen) != 0) {
            std::fprintf(stderr, "pack_bench: cannot generate the table (%s)\n", gen.c_str());
            return 1;
        }
        if (percent == 0) {
            // The deletion flag of the first record, just behind the header.
            std::FILE* f = std::fopen("MASTER.DBF", "r+b");
            unsigned char header[10] = {};
            if (f == nullptr || std::fread(header, 1, sizeof header, f) != sizeof header ||
                std::fseek(f, long(header[8] | header[9] << 8), SEEK_SET) != 0 ||
                std::fputc('*', f) == EOF || std::fclose(f) != 0) {
                std::fprintf(stderr, "pack_bench: cannot delete the first record\n");
                return 1;
            }
        }
        uintmax_t size = fs::file_size("MASTER.DBF");
        // gendbf marks record i (from 0) deleted when (i * 37 + seed) % 100 < percent.
        long expected = 0;
        for (long i = 0; i < records; ++i)
            expected += (i * 37 + 1) % 100 >= percent;
        if (percent == 0) expected = records - 1;

        std::vector<double> pack_times, copy_times;
        int syncs = 0, close_syncs = 0;
        for (int t = 0; t < trials; ++t) {
            // The copy is made durable too, as the pack makes its moves durable.
            fs::remove("WORK.DBF");
            Clock::time_point c0 = Clock::now();
            if (run("/bin/cp MASTER.DBF WORK.DBF && sync WORK.DBF") != 0) {
                std::fprintf(stderr, "pack_bench: cp or sync failed\n");
                return 1;
            }
            copy_times.push_back(seconds_since(c0));

            Clock::time_point p0 = Clock::now();
            if (d4open_excl("WORK") != 0) {
                std::fprintf(stderr, "pack_bench: the open failed\n");
                return 1;
            }
            os::clear_faults();
            if (d4pack() != 0) {
                std::fprintf(stderr, "pack_bench: the pack failed\n");
                return 1;
            }
            syncs = os::calls(os::Op::sync);
            int32_t kept = d4reccount();
            if (d4close_all() != 0) {
                std::fprintf(stderr, "pack_bench: the close failed\n");
                return 1;
            }
            close_syncs = os::calls(os::Op::sync) - syncs;
            pack_times.push_back(seconds_since(p0));
            if (kept != expected) {
                std::fprintf(stderr, "pack_bench: %d records kept, %ld expected\n", int(kept),
                             expected);
                return 1;
            }
        }
        double pack = median(pack_times), copy = median(copy_times);
        std::string shape = percent == 0 ? std::string("only the first record deleted")
                                         : std::to_string(percent) + "% deleted";
        std::printf("%s, %.1f MB: %d syncs in the pack (and %d in the close)\n", shape.c_str(),
                    double(size) / 1e6, syncs, close_syncs);
        std::printf("  pack and close (median of %d): %.3f s, %.0f records/s\n", trials, pack,
                    double(records) / pack);
        std::printf("  cp and sync of the same file (median of %d): %.3f s\n", trials, copy);
        std::printf("  pack time / cp and sync time: %.2f\n", pack / copy);
    }
    fs::current_path(dir.parent_path());
    fs::remove_all(dir);
    return 0;
}
