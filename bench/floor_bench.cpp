// The tool beside the floor: dbcrunch and floor_pack (the same job with nothing but the work) on
// the same generated tables, each run on a fresh copy of the table and of its empty index (made by
// ntxcreate), with the page cache warm, best of the runs of each, run back to back. The first run
// of each side is checked: both must leave the same kept records in the same order, the same file
// length and count, and an index of the same length ("same" in the files column when the
// index's bytes are the same too). Printed are the ratios that the speed goals are stated in:
//   - the whole job on UPPER(NAME), 10% deleted, at each size: tool / floor; past 10,000,000
//     records also the tool's time per record against 10,000,000 and its peak resident memory
//     (tables past the generator's 20,000,000 records repeat a generated table of 10,000,000
//     under a new header);
//   - each key expression at 1,000,000 records: the time per record against UPPER(NAME)'s, for the
//     tool and for the floor;
//   - 1% deleted and only the first record deleted, 1,000,000 records: tool / floor.
//
//   floor_bench [--sizes N,...] [--size-key KEY] [--keys KEY,...] [--shapes SHAPE,...]
//               [--runs N] [--key-records N] [--dir DIR] [--keep]
//
// Defaults: --sizes 1000000,10000000,30000000,100000000, --size-key upper_name (the key of the
// sizes' section: past 2 GB of index pages, as UPPER(NAME) at 100,000,000 records, a shorter key
// such as id measures the large sizes), every key, --shapes 1pct,first, --runs 5, --key-records
// 1000000, --dir the system's temporary folder. "none" leaves a section out. A size whose files do
// not fit the disk is skipped with a message.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kGeneratorLimit = 20000000;  // gendbf's largest table
constexpr long kUnitRecords = 10000000;     // what larger tables repeat
constexpr long kReferenceSize = 10000000;   // the size that larger ones are held against
constexpr int64_t kRecordLength = 100;      // gendbf's records
constexpr int64_t kHeaderLength = 9 * 32 + 1;

struct KeyCase {
    const char* name;
    const char* expression;
    int length;
};

constexpr KeyCase kKeys[] = {
    {"upper_name", "UPPER(NAME)", 30},
    {"id", "ID", 8},
    {"amount", "AMOUNT", 12},
    {"qty2", "QTY*2", 17},
    {"dtos_born", "DTOS(BORN)", 8},
    {"city_name", "CITY+NAME", 50},
    {"upper_city_born", "UPPER(CITY)+DTOS(BORN)", 28},
    {"substr_name", "SUBSTR(NAME,1,8)", 8},
};
constexpr int kKeyCount = int(sizeof kKeys / sizeof kKeys[0]);

enum Shape { kTenPercent, kOnePercent, kFirstOnly };
constexpr const char* kShapeNames[] = {"10pct", "1pct", "first"};
constexpr const char* kShapeTexts[] = {"10% deleted", "1% deleted", "only the first deleted"};

std::string g_tools;  // the build folder with dbcrunch, gendbf, ntxcreate and bench/floor_pack

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

int64_t free_bytes(const fs::path& dir) {
    struct statvfs s {};
    if (statvfs(dir.c_str(), &s) != 0) return -1;
    return int64_t(s.f_bavail) * int64_t(s.f_frsize);
}

int64_t available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string name;
    int64_t kb = 0;
    std::string unit;
    while (in >> name >> kb >> unit)
        if (name == "MemAvailable:") return kb * 1024;
    return -1;
}

double gb(int64_t bytes) {
    return double(bytes) / 1e9;
}

// A word for the shell, quoted.
std::string shell_word(const std::string& word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int shell(const std::string& command) {
    std::fflush(stdout);
    return std::system(command.c_str());
}

// ---- running the two programs

struct Run {
    bool ok = false;
    double seconds = 0;
    long peak_kb = 0;
    std::string out;      // what it printed on standard output (the floor's phases)
    std::string message;  // its error, when it failed
};

std::string read_text(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of an error screen or message, joined, without the blank ones and the key prompt.
std::string summary(const std::string& text) {
    std::istringstream in(text);
    std::string line, joined;
    while (std::getline(in, line)) {
        const size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos) continue;
        line = line.substr(a, line.find_last_not_of(" \t") - a + 1);
        if (line.rfind("Press a key", 0) == 0) continue;
        joined += (joined.empty() ? "" : " / ") + line;
    }
    return joined;
}

// Runs a program with its wall time and peak resident memory (wait4's rusage); standard input
// is empty, so that an error screen does not wait for a key.
Run run_program(const std::vector<std::string>& args) {
    Run r;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("RUN.OUT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("RUN.ERR", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        r.message = std::string("cannot run ") + args[0] + ": " + std::strerror(errno);
        return r;
    }
    r.seconds = seconds_since(start);
    r.peak_kb = usage.ru_maxrss;
    r.out = read_text("RUN.OUT");
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok) {
        const std::string said = summary(read_text("RUN.ERR"));
        r.message = (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                       : "signal " + std::to_string(WTERMSIG(status))) +
                    (said.empty() ? "" : ": " + said);
    }
    return r;
}

// ---- the files

bool copy_range(int from, int to, int64_t offset, int64_t count) {
    loff_t in = offset;
    while (count > 0) {
        const ssize_t n = copy_file_range(from, &in, to, nullptr, size_t(count), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        count -= n;
    }
    return true;
}

// A table of the benches' own: generated, or past the generator's limit the records of a
// generated table of kUnitRecords repeated (the deletion pattern repeats every 100 records, so
// it runs on across the joins).
struct Master {
    long records;
    Shape shape;
    std::string table;  // the generated file: the table itself, or the unit it repeats

    bool repeated() const { return records > kGeneratorLimit; }
    int64_t bytes() const { return kHeaderLength + int64_t(records) * kRecordLength + 1; }
};

std::string table_name(long records, Shape shape) {
    char name[48];
    std::snprintf(name, sizeof name, "M%ld-%s.DBF", records, kShapeNames[shape]);
    return name;
}

bool generate(long records, Shape shape, const std::string& file) {
    if (fs::exists(file)) return true;
    const int percent = shape == kTenPercent ? 10 : shape == kOnePercent ? 1 : 0;
    if (shell(shell_word(g_tools + "/gendbf") + " --force --records " + std::to_string(records) +
              " --deleted " + std::to_string(percent) + " " + shell_word(file)) != 0)
        return false;
    if (shape == kFirstOnly) {
        const int fd = open(file.c_str(), O_RDWR);
        const char mark = '*';
        const bool ok = fd >= 0 && pwrite(fd, &mark, 1, kHeaderLength) == 1;
        if (fd >= 0) close(fd);
        return ok;
    }
    return true;
}

bool make_master(Master& m) {
    const long generated = m.repeated() ? kUnitRecords : m.records;
    m.table = table_name(generated, m.shape);
    return generate(generated, m.shape, m.table);
}

// The work copy of a master, made durable, so that the runs find it clean in the page cache.
bool make_work(const Master& m, const std::string& work) {
    const int from = open(m.table.c_str(), O_RDONLY);
    const int to = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = from >= 0 && to >= 0;
    if (ok && !m.repeated()) {
        ok = copy_range(from, to, 0, int64_t(fs::file_size(m.table)));
    } else if (ok) {
        uint8_t header[kHeaderLength];
        ok = pread(from, header, sizeof header, 0) == ssize_t(sizeof header);
        for (int i = 0; i < 4; ++i)
            header[4 + i] = uint8_t(uint32_t(m.records) >> (8 * i));
        ok = ok && write(to, header, sizeof header) == ssize_t(sizeof header);
        for (long done = 0; ok && done < m.records; done += kUnitRecords) {
            const long n = std::min(kUnitRecords, m.records - done);
            ok = copy_range(from, to, kHeaderLength, int64_t(n) * kRecordLength);
        }
        const uint8_t end = 0x1A;
        ok = ok && write(to, &end, 1) == 1;
    }
    if (ok) ok = fdatasync(to) == 0;
    if (from >= 0) close(from);
    if (to >= 0) close(to);
    return ok;
}

bool copy_durable(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    const int fd = open(to.c_str(), O_WRONLY);
    const bool ok = fd >= 0 && fdatasync(fd) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// What the pack left: the file's length, the header's count and a hash of the records.
struct Fingerprint {
    int64_t length = -1;
    uint32_t count = 0;
    uint64_t hash = 0;

    bool operator==(const Fingerprint&) const = default;
};

// A table's records from its header on; an index's whole file with from_header false.
Fingerprint fingerprint(const std::string& file, bool from_header = true) {
    Fingerprint f;
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return f;
    uint8_t head[12];
    if (pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) {
        close(fd);
        return f;
    }
    f.count = uint32_t(head[4] | head[5] << 8 | head[6] << 16) | uint32_t(head[7]) << 24;
    int64_t at = from_header ? head[8] | head[9] << 8 : 0;
    std::vector<uint8_t> buffer(size_t(4) << 20);
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
        if (n <= 0) break;
        ssize_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, &buffer[size_t(i)], 8);
            h = (h ^ word) * 0x100000001B3ull;
            h ^= h >> 29;
        }
        for (; i < n; ++i)
            h = (h ^ buffer[size_t(i)]) * 0x100000001B3ull;
        at += n;
    }
    f.length = at;
    f.hash = h;
    close(fd);
    return f;
}

// ---- one case: the tool and the floor on the same table and key

struct Result {
    bool measured = false;
    std::string skipped;  // why not
    Run tool, floor;      // their best runs (or the failed one)
    std::string check;    // the comparison of the first runs' files
};

// The space one case takes in the folder beyond what is there: the work copy, the index and the
// tool's spool file, with room to spare.
int64_t space_needed(const Master& m, const KeyCase& key) {
    const int64_t max_items = 2 * (((1020 / (key.length + 10)) - 1) / 2);
    const int64_t index = (int64_t(m.records) / max_items + 64) * 1024;
    const int64_t spool = int64_t(m.records) * (key.length + 4);
    int64_t need = m.bytes() + index + spool + (int64_t(256) << 20);
    const long generated = m.repeated() ? kUnitRecords : m.records;
    if (!fs::exists(table_name(generated, m.shape)))
        need += kHeaderLength + int64_t(generated) * kRecordLength;
    return need;
}

Result measure(long records, Shape shape, const KeyCase& key, int runs) {
    Result r;
    Master m{records, shape, ""};
    const int64_t need = space_needed(m, key), have = free_bytes(fs::current_path());
    if (have >= 0 && need > have) {
        char text[160];
        std::snprintf(text, sizeof text, "skipped: needs %.1f GB on the disk, %.1f GB free",
                      gb(need), gb(have));
        r.skipped = text;
        return r;
    }
    if (!make_master(m)) {
        r.skipped = "skipped: the table cannot be generated";
        return r;
    }
    const std::string index = std::string("M-") + key.name + ".NTX";
    if (shell(shell_word(g_tools + "/ntxcreate") + " --force --table " + shell_word(m.table) + " " +
              shell_word(index) + " " + shell_word(key.expression)) != 0) {
        r.skipped = "skipped: ntxcreate failed";
        return r;
    }
    r.measured = true;
    bool tool_failed = false, floor_failed = false;
    Fingerprint tool_print, floor_print;
    Fingerprint tool_index, floor_index;
    for (int run = 0; run < runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            if (side == 0 ? tool_failed : floor_failed) continue;
            if (!make_work(m, "WORK.DBF") || !copy_durable(index, "WORK.NTX")) {
                r.measured = false;
                r.skipped = "skipped: the work copy cannot be made";
                return r;
            }
            shell("sync");
            const Run now = side == 0 ? run_program({g_tools + "/dbcrunch", "WORK", "WORK"})
                                      : run_program({g_tools + "/bench/floor_pack", "WORK.DBF",
                                                     "WORK.NTX", key.expression});
            Run& best = side == 0 ? r.tool : r.floor;
            if (!now.ok) {
                (side == 0 ? tool_failed : floor_failed) = true;
                best = now;
                continue;
            }
            if (run == 0) {
                (side == 0 ? tool_print : floor_print) = fingerprint("WORK.DBF");
                (side == 0 ? tool_index : floor_index) = fingerprint("WORK.NTX", false);
            }
            if (!best.ok || now.seconds < best.seconds) best = now;
        }
    }
    if (tool_failed || floor_failed) {
        r.check = "not compared";
    } else if (!(tool_print == floor_print)) {
        r.check = "TABLES DIFFER";
    } else if (tool_index.length != floor_index.length) {
        r.check = "INDEX LENGTHS DIFFER (" + std::to_string(tool_index.length) + " and " +
                  std::to_string(floor_index.length) + ")";
    } else if (!(tool_index == floor_index)) {
        r.check = "same, the index's bytes not";
    } else {
        r.check = "same";
    }
    fs::remove("WORK.DBF");
    fs::remove("WORK.NTX");
    return r;
}

std::map<std::tuple<long, int, int>, Result> g_results;

const Result& result(long records, Shape shape, int key, int runs) {
    const auto id = std::make_tuple(records, int(shape), key);
    auto found = g_results.find(id);
    if (found == g_results.end())
        found = g_results.emplace(id, measure(records, shape, kKeys[key], runs)).first;
    return found->second;
}

bool both_ok(const Result& r) {
    return r.measured && r.tool.ok && r.floor.ok;
}

// A failed side, or a skipped case, said on a line of its own.
void say_trouble(const Result& r) {
    if (!r.measured) std::printf("    %s\n", r.skipped.c_str());
    if (r.measured && !r.tool.ok) std::printf("    dbcrunch failed: %s\n", r.tool.message.c_str());
    if (r.measured && !r.floor.ok)
        std::printf("    floor_pack failed: %s\n", r.floor.message.c_str());
}

std::string cell(bool known, const char* format, double value) {
    if (!known) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string phases(const Run& floor) {
    const size_t at = floor.out.find("pack ");
    std::string text = at == std::string::npos ? "" : floor.out.substr(at);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// ---- the options

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;  // a comma inside parentheses belongs to the expression
    for (char c : text) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

[[noreturn]] void usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "floor_bench: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: floor_bench [--sizes N,...] [--size-key KEY] [--keys KEY,...] "
                 "[--shapes SHAPE,...]\n"
                 "                   [--runs N] [--key-records N] [--dir DIR] [--keep]\n"
                 "  keys: the names or the expressions of");
    for (const KeyCase& k : kKeys)
        std::fprintf(stderr, " %s (%s)", k.name, k.expression);
    std::fprintf(stderr,
                 "\n  shapes: 1pct, first; \"none\" leaves out the sizes, the keys or the "
                 "shapes\n");
    std::exit(2);
}

long to_count(const std::string& text, long low) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low || v > 2000000000L)
        usage("not a count: '" + text + "'");
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes = {1000000, 10000000, 30000000, 100000000};
    std::vector<int> keys;
    for (int k = 0; k < kKeyCount; ++k)
        keys.push_back(k);
    std::vector<Shape> shapes = {kOnePercent, kFirstOnly};
    int runs = 5;
    int size_key = 0;  // UPPER(NAME)
    long key_records = 1000000;
    fs::path dir = fs::temp_directory_path();
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep") {
            keep = true;
            continue;
        }
        if (i + 1 >= argc) usage(a == "-h" || a == "--help" ? "" : "what is " + a + "?");
        const std::string v = argv[++i];
        if (a == "--sizes") {
            sizes.clear();
            if (v != "none")
                for (const std::string& s : split_list(v))
                    sizes.push_back(to_count(s, 1));
            std::sort(sizes.begin(), sizes.end());
        } else if (a == "--size-key") {
            size_key = -1;
            for (int k = 0; k < kKeyCount; ++k)
                if (v == kKeys[k].name || v == kKeys[k].expression) size_key = k;
            if (size_key < 0) usage("no key " + v);
        } else if (a == "--keys") {
            keys.clear();
            if (v != "none")
                for (const std::string& s : split_list(v)) {
                    int found = -1;
                    for (int k = 0; k < kKeyCount; ++k)
                        if (s == kKeys[k].name || s == kKeys[k].expression) found = k;
                    if (found < 0) usage("no key " + s);
                    keys.push_back(found);
                }
        } else if (a == "--shapes") {
            shapes.clear();
            if (v != "none")
                for (const std::string& s : split_list(v)) {
                    if (s != "1pct" && s != "first") usage("no shape " + s);
                    shapes.push_back(s == "1pct" ? kOnePercent : kFirstOnly);
                }
        } else if (a == "--runs") {
            runs = int(to_count(v, 1));
        } else if (a == "--key-records") {
            key_records = to_count(v, 1);
        } else if (a == "--dir") {
            dir = fs::absolute(v);
        } else {
            usage("what is " + a + "?");
        }
    }
    g_tools = TOOLS_DIR;
    for (const char* program : {"/dbcrunch", "/gendbf", "/ntxcreate", "/bench/floor_pack"})
        if (!fs::exists(g_tools + program)) {
            std::fprintf(stderr,
                         "floor_bench: %s%s is not built (cmake --build %s --target dbcrunch "
                         "gendbf ntxcreate floor_pack floor_bench)\n",
                         g_tools.c_str(), program, g_tools.c_str());
            return 1;
        }
    const fs::path work =
        dir / ("dbcrunch-floor-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::error_code error;
    fs::create_directories(work, error);
    if (error) {
        std::fprintf(stderr, "floor_bench: cannot make %s: %s\n", work.c_str(),
                     error.message().c_str());
        return 1;
    }
    fs::current_path(work);

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    std::printf(
        "floor_bench, %s: %d cores, load %s, %.1f GB of memory available, %.1f GB free in "
        "%s\n",
        date, cores, load().c_str(), gb(available_memory()), gb(free_bytes(work)), work.c_str());
    std::printf("best of %d runs of each side, run back to back on fresh copies, page cache warm\n",
                runs);

    const int upper = 0;   // UPPER(NAME), the key of the whole job
    double reference = 0;  // the tool's time per record at kReferenceSize
    if (!sizes.empty()) {
        std::printf("\nthe whole job, %s, 10%% deleted (load %s):\n", kKeys[size_key].expression,
                    load().c_str());
        std::printf("  %11s %9s %9s %11s %12s %13s %10s %10s  %s\n", "records", "tool s", "floor s",
                    "tool/floor", "tool ns/rec", "per rec/10M", "tool MB", "floor MB", "files");
        for (long records : sizes) {
            const Result& r = result(records, kTenPercent, size_key, runs);
            const double per_record = r.tool.ok ? r.tool.seconds / double(records) : 0;
            if (records == kReferenceSize && r.tool.ok) reference = per_record;
            const bool large = records > kReferenceSize;
            std::printf(
                "  %11ld %9s %9s %11s %12s %13s %10s %10s  %s\n", records,
                cell(r.tool.ok, "%.3f", r.tool.seconds).c_str(),
                cell(r.floor.ok, "%.3f", r.floor.seconds).c_str(),
                cell(both_ok(r), "%.2f", r.tool.seconds / r.floor.seconds).c_str(),
                cell(r.tool.ok, "%.1f", per_record * 1e9).c_str(),
                cell(large && r.tool.ok && reference > 0, "%.2f", per_record / reference).c_str(),
                cell(r.tool.ok, "%.0f", double(r.tool.peak_kb) * 1024 / 1e6).c_str(),
                cell(r.floor.ok, "%.0f", double(r.floor.peak_kb) * 1024 / 1e6).c_str(),
                r.check.c_str());
            say_trouble(r);
            if (r.floor.ok) std::printf("    floor's best run: %s\n", phases(r.floor).c_str());
        }
    }

    if (!keys.empty()) {
        std::printf("\neach key, %ld records, 10%% deleted (load %s):\n", key_records,
                    load().c_str());
        std::printf("  %-24s %4s %9s %9s %11s %14s %15s  %s\n", "key", "len", "tool s", "floor s",
                    "tool/floor", "tool per rec", "floor per rec", "files");
        std::printf("  %-24s %4s %9s %9s %11s %14s %15s\n", "", "", "", "", "", "/ UPPER(NAME)",
                    "/ UPPER(NAME)");
        const Result& base = result(key_records, kTenPercent, upper, runs);
        for (int k : keys) {
            const Result& r = result(key_records, kTenPercent, k, runs);
            std::printf(
                "  %-24s %4d %9s %9s %11s %14s %15s  %s\n", kKeys[k].expression, kKeys[k].length,
                cell(r.tool.ok, "%.3f", r.tool.seconds).c_str(),
                cell(r.floor.ok, "%.3f", r.floor.seconds).c_str(),
                cell(both_ok(r), "%.2f", r.tool.seconds / r.floor.seconds).c_str(),
                cell(r.tool.ok && base.tool.ok, "%.2f", r.tool.seconds / base.tool.seconds).c_str(),
                cell(r.floor.ok && base.floor.ok, "%.2f", r.floor.seconds / base.floor.seconds)
                    .c_str(),
                r.check.c_str());
            say_trouble(r);
        }
    }

    if (!shapes.empty()) {
        std::printf("\nother deletions, %ld records, UPPER(NAME) (load %s):\n", key_records,
                    load().c_str());
        std::printf("  %-24s %9s %9s %11s  %s\n", "deleted", "tool s", "floor s", "tool/floor",
                    "files");
        for (Shape shape : shapes) {
            const Result& r = result(key_records, shape, upper, runs);
            std::printf("  %-24s %9s %9s %11s  %s\n", kShapeTexts[shape],
                        cell(r.tool.ok, "%.3f", r.tool.seconds).c_str(),
                        cell(r.floor.ok, "%.3f", r.floor.seconds).c_str(),
                        cell(both_ok(r), "%.2f", r.tool.seconds / r.floor.seconds).c_str(),
                        r.check.c_str());
            say_trouble(r);
        }
    }

    // The goals, each against what this run measured.
    std::printf("\ngoals (load %s):\n", load().c_str());
    const auto goal = [](const std::string& what, bool known, double value, double bound,
                         const char* unit) {
        if (!known)
            std::printf("  %-58s not measured\n", what.c_str());
        else
            std::printf("  %-58s %6.2f%s  %s (at most %.2f%s)\n", what.c_str(), value, unit,
                        value <= bound ? "met" : "NOT MET", bound, unit);
    };
    for (long records : sizes) {
        const Result& r = result(records, kTenPercent, size_key, runs);
        if (records <= kReferenceSize) {
            goal("whole job, " + std::to_string(records) + " records, " +
                     kKeys[size_key].expression + ": tool / floor",
                 both_ok(r), r.tool.seconds / r.floor.seconds, 1.3, "");
        } else {
            goal(std::to_string(records) + " records: time per record / that at 10M",
                 r.tool.ok && reference > 0, r.tool.seconds / double(records) / reference, 1.2, "");
            goal(std::to_string(records) + " records: peak resident memory", r.tool.ok,
                 double(r.tool.peak_kb) * 1024 / 1e9, 1.1, " GB");
        }
    }
    if (!keys.empty()) {
        const Result& base = result(key_records, kTenPercent, upper, runs);
        for (int k : keys) {
            if (k == upper) continue;
            const Result& r = result(key_records, kTenPercent, k, runs);
            goal(std::string(kKeys[k].expression) + ": time per record / UPPER(NAME)'s",
                 r.tool.ok && base.tool.ok, r.tool.seconds / base.tool.seconds, 1.3, "");
        }
    }
    for (Shape shape : shapes) {
        const Result& r = result(key_records, shape, upper, runs);
        goal(std::string(kShapeTexts[shape]) + ": tool / floor", both_ok(r),
             r.tool.seconds / r.floor.seconds, 1.5, "");
    }

    bool differ = false;
    for (const auto& [id, r] : g_results)
        differ = differ || r.check == "TABLES DIFFER" || r.check.rfind("INDEX LENGTHS", 0) == 0;
    if (differ)
        std::printf(
            "the floor's files are not the tool's where marked: its figures there do not "
            "count\n");

    fs::current_path(dir);
    if (keep)
        std::printf("the files are kept in %s\n", work.c_str());
    else
        fs::remove_all(work);
    return differ ? 1 : 0;
}
