// Pack and rebuild at scale: the tool on a generated table (10% deleted) with an index on
// UPPER(NAME), beside copying the table with cp (and with cp and sync, since the pack makes its
// moves durable) plus a std::stable_sort of the kept records' keys with their record numbers.
// Peak resident memory of the tool comes from its rusage. Then the largest count rebuilt in the
// engine's arena without the scratch region, per key length 10, 30 and 100.
//
//   scale_bench [records...]   (default 1000000 10000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

// Runs the tool as a child process: its wall time, and its peak resident memory in KB.
bool run_tool(const std::vector<std::string>& args, double& seconds, long& peak_kb) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    seconds = seconds_since(start);
    peak_kb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Key {
    std::array<unsigned char, 30> key;
    int32_t recno;
};

// The kept records' UPPER(NAME) keys with their new record numbers, read from the table.
std::vector<Key> kept_keys(const std::string& file) {
    std::vector<Key> keys;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return keys;
    unsigned char head[32];
    if (std::fread(head, 1, 32, f) != 32) return keys;
    const long header = head[8] | head[9] << 8, length = head[10] | head[11] << 8;
    std::fseek(f, header, SEEK_SET);
    std::vector<unsigned char> record(static_cast<size_t>(length));
    int32_t recno = 0;
    while (std::fread(record.data(), 1, record.size(), f) == record.size()) {
        if (record[0] != ' ') continue;
        Key k;
        for (size_t i = 0; i < 30; ++i) {
            const unsigned char c = record[9 + i];
            k.key[i] = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
        }
        k.recno = ++recno;
        keys.push_back(k);
    }
    std::fclose(f);
    return keys;
}

// The arena's plan for count records of a key of this length, tried and undone: the level
// buffers, then the sort beside the large, the small or (unless buffered) no I/O buffer.
bool arena_plan_fits(int32_t count, int16_t key_length, bool buffered) {
    ArenaState saved;
    m4save(&saved);
    m4reset();
    RebuildJob job(-1, count);
    i4job_key_length(job, key_length);
    bool fits = m4take(i4levels(count, job.max_items), uint16_t(kLevelBufferSize)) != nullptr;
    if (fits) {
        m4mark();
        int16_t rc = i4setup_sort(job, kRebuildLargeBuffer);
        if (rc > 0) s4free();
        if (rc != 0) {
            m4release();
            rc = i4setup_sort(job, kRebuildSmallBuffer);
            if (rc < 0 && !buffered) {
                m4release();
                rc = i4setup_sort(job, 0);
            }
        }
        fits = rc >= 0;
        s4free();
    }
    m4restore(&saved);
    return fits;
}

int32_t arena_limit(int16_t key_length, bool buffered) {
    int32_t lo = 0, hi = 1 << 24;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (arena_plan_fits(mid, key_length, buffered))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atol(argv[i]));
    if (counts.empty()) counts = {1000000, 10000000};
    const std::string tools = TOOLS_DIR;
    const fs::path dir =
        fs::temp_directory_path() /
        ("dbcrunch-rebuild-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    fs::current_path(dir);

    double per_record_first = 0;
    for (long records : counts) {
        if (run(tools + "/gendbf --force --records " + std::to_string(records) +
                " --deleted 10 MASTER.DBF") != 0 ||
            run(tools + "/ntxcreate --force --table MASTER.DBF MASTER.NTX 'UPPER(NAME)'") != 0) {
            std::fprintf(stderr, "scale_bench: cannot generate the files\n");
            return 1;
        }
        // The references: cp of the table (and cp with sync), and the stable sort of the keys.
        fs::remove("COPY.DBF");
        Clock::time_point start = Clock::now();
        if (run("/bin/cp MASTER.DBF COPY.DBF") != 0) return 1;
        const double cp_s = seconds_since(start);
        fs::remove("COPY.DBF");
        start = Clock::now();
        if (run("/bin/cp MASTER.DBF COPY.DBF && sync COPY.DBF") != 0) return 1;
        const double cp_sync_s = seconds_since(start);
        fs::remove("COPY.DBF");
        std::vector<Key> keys = kept_keys("MASTER.DBF");
        start = Clock::now();
        std::stable_sort(keys.begin(), keys.end(),
                         [](const Key& a, const Key& b) { return a.key < b.key; });
        const double sort_s = seconds_since(start);
        const size_t kept = keys.size();
        std::vector<Key>().swap(keys);

        // The tool on a copy of the files.
        fs::copy_file("MASTER.DBF", "WORK.DBF", fs::copy_options::overwrite_existing);
        fs::copy_file("MASTER.NTX", "WORK.NTX", fs::copy_options::overwrite_existing);
        run("sync");
        double tool_s = 0;
        long peak_kb = 0;
        if (!run_tool({tools + "/dbcrunch", "WORK", "WORK"}, tool_s, peak_kb)) {
            std::fprintf(stderr, "scale_bench: dbcrunch failed\n");
            return 1;
        }
        const bool ok = run(tools + "/ntxcheck WORK WORK > CHECK.TXT") == 0;
        const double per_record = tool_s / double(records);
        if (per_record_first == 0) per_record_first = per_record;

        std::printf("%ld records (%zu kept), UPPER(NAME):\n", records, kept);
        std::printf("  dbcrunch: %.3f s, %.1f ns per record, peak resident %ld MB, ntxcheck %s\n",
                    tool_s, per_record * 1e9, peak_kb / 1024, ok ? "ok" : "FAILED");
        std::printf("  cp: %.3f s, cp + sync: %.3f s, std::stable_sort of the kept keys: %.3f s\n",
                    cp_s, cp_sync_s, sort_s);
        std::printf("  ratio to cp + sort: %.2f, to cp + sync + sort: %.2f\n",
                    tool_s / (cp_s + sort_s), tool_s / (cp_sync_s + sort_s));
        std::printf("  time per record against the first count: %.2f\n",
                    per_record / per_record_first);
        fs::remove("WORK.DBF");
        fs::remove("WORK.NTX");
        fs::remove("MASTER.DBF");
        fs::remove("MASTER.NTX");
    }

    if (d4init() != 0) return 1;
    std::printf("largest count rebuilt in the arena (%d bytes) without the scratch region:\n",
                m4avail());
    int32_t limit30 = 0;
    for (int16_t key_length : {10, 30, 100}) {
        const int32_t limit = arena_limit(key_length, false);
        if (key_length == 30) limit30 = limit;
        std::printf(
            "  key length %d: %d records (%d with the 8192-byte I/O buffer, beyond that "
            "with none in the arena)\n",
            key_length, limit, arena_limit(key_length, true));
    }
    // Confirmed with UPPER(NAME) on both sides of its limit: the arena, then the region.
    for (int32_t n : {limit30, limit30 + 1}) {
        if (run(tools + "/gendbf --force --records " + std::to_string(n) +
                " --deleted 0 LIMIT.DBF") != 0 ||
            run(tools + "/ntxcreate --force --table LIMIT.DBF LIMIT.NTX 'UPPER(NAME)'") != 0)
            return 1;
        if (d4open_excl("LIMIT") != 0 || i4open("LIMIT") != 0) return 1;
        RebuildJob job;
        const int16_t rc = i4reindex(-1, &job);
        std::printf("  %d records of UPPER(NAME): rebuilt %s, in the %s\n", n,
                    rc == 0 ? "ok" : "FAILED", job.scratch_used ? "scratch region" : "arena");
        d4close_all();
    }
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
