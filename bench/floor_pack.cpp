// The floor for the tool's job: what packing a table and rebuilding one index costs on this
// machine when nothing but the work itself is done. No locks, no durability order, no engine:
// the table is read once in large chunks and its kept records are written back moved down (the
// file cut behind them, the end byte, the header's date and count); each kept record's key is
// built there by code written for its expression; the (key, record) pairs are put in order, by
// a count of the records per key while the keys are few (up to 65,536 distinct ones) and by a
// radix sort otherwise, and written as full 1024-byte pages bottom-up, every leaf at one depth,
// in an index file of the same length as the tool's. Writeback of every chunk is started as
// soon as it is written, the index's pages far behind it are given back by the page cache as
// the tool's are, and each file is made durable once, at the end. The work runs on one
// thread; a second one only faults in the memory of the keys and the sort ahead of their use.
// floor_bench runs it beside the tool, and checks that its table comes out as the tool's does.
//
//   floor_pack [--chunk KB] [--staged] <table file> <index file> <key expression>
//
// --staged adds the least that a pack which a stop cannot corrupt must do: where a chunk's kept
// records would cover old records of their own that have no other durable copy, they are first
// written to a file beside the table and made durable there, and the table's writes are made
// durable before that file is written again. It measures what the double write costs here.
//
// The key expressions it knows are the benches' own: UPPER(NAME), ID, AMOUNT, QTY*2, DTOS(BORN),
// CITY+NAME, UPPER(CITY)+DTOS(BORN) and SUBSTR(NAME,1,8). It prints the time of each phase.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int64_t kPageSize = 1024;
constexpr uint8_t kPresent = ' ';
constexpr uint8_t kEndOfFile = 0x1A;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "floor_pack: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void refuse(const std::string& what) {
    std::fprintf(stderr, "floor_pack: %s\n", what.c_str());
    std::exit(2);
}

void read_all(int fd, void* buffer, size_t count, int64_t offset, const char* name) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = pread(fd, p, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(std::string("cannot read ") + name);
        p += n, count -= size_t(n), offset += n;
    }
}

void write_all(int fd, const void* buffer, size_t count, int64_t offset, const char* name) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = pwrite(fd, p, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(std::string("cannot write ") + name);
        p += n, count -= size_t(n), offset += n;
    }
}

// Runs of bytes written one after the other from offset on, in as few calls as the system takes.
void write_runs(int fd, const std::vector<iovec>& runs, int64_t offset, const char* name) {
    for (size_t done = 0; done < runs.size();) {
        const size_t n = std::min<size_t>(runs.size() - done, IOV_MAX);
        const ssize_t w = pwritev(fd, &runs[done], int(n), offset);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) fail(std::string("cannot write ") + name);
        // What a short write left, run by run.
        size_t written = size_t(w);
        for (size_t i = done; i < done + n; ++i) {
            const size_t len = runs[i].iov_len, from = std::min(written, len);
            if (from < len)
                write_all(fd, static_cast<uint8_t*>(runs[i].iov_base) + from, len - from,
                          offset + int64_t(from), name);
            written -= from;
            offset += int64_t(len);
        }
        done += n;
    }
}

// How much of an index written last the page cache keeps, as the tool's writer does.
constexpr int64_t kCachedBehind = int64_t{256} << 20;

// Written bytes go to the disk from now on, while the program goes on with its work.
void start_writeback(int fd, int64_t offset, int64_t count) {
    if (count > 0) sync_file_range(fd, offset, count, SYNC_FILE_RANGE_WRITE);
}

// Memory for the keys and the sort, mapped at once and faulted in when it is to be used. Fresh
// pages cost a fault each on their first touch; a helper thread takes those faults ahead of the
// work, which then finds most of the pages ready.
struct Memory {
    uint8_t* base = nullptr;
    size_t bytes = 0;
    std::thread helper;

    // The next count elements of size bytes, from used on, page-aligned.
    uint8_t* take(size_t count, size_t size, size_t& used) const {
        const size_t at = used;
        used += pages(count * size);
        return base + at;
    }

    static size_t pages(size_t n) { return (n + 4095) / 4096 * 4096; }

    void reserve(size_t total) {
        bytes = std::max<size_t>(total, 4096);
        base = static_cast<uint8_t*>(
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED) fail("no memory for the keys");
        madvise(base, bytes, MADV_HUGEPAGE);  // fewer misses of the address cache, too
    }

    void fault_in() {
        helper = std::thread([this] {
            constexpr size_t kStep = size_t(16) << 20;
            for (size_t at = 0; at < bytes; at += kStep)
                madvise(base + at, std::min(kStep, bytes - at), MADV_POPULATE_WRITE);
        });
    }

    ~Memory() {
        if (helper.joinable()) helper.join();
    }
};

// The distinct keys seen so far, each with its number, up to a limit: with few of them the
// sort is a count of the records per key.
struct Distinct {
    static constexpr uint32_t kLimit = 1 << 16;
    static constexpr uint32_t kFull = 0xFFFFFFFF;
    int key_length;
    std::vector<uint8_t> keys;
    std::vector<uint32_t> slots;  // an open hash table of key numbers, kFull where empty
    uint32_t count = 0;

    explicit Distinct(int key_length_)
        : key_length(key_length_),
          keys(size_t(kLimit) * size_t(key_length_)),
          slots(size_t(kLimit) * 4, kFull) {}

    const uint8_t* key(uint32_t number) const {
        return keys.data() + size_t(number) * size_t(key_length);
    }

    uint64_t hash(const uint8_t* k) const {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (int at = 0; at < key_length; at += 8) {
            uint64_t w = 0;
            std::memcpy(&w, k + at, size_t(std::min(8, key_length - at)));
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return h ^ (h >> 29);
    }

    // The key's number, a new one for a key not seen yet; kFull when the table is full.
    uint32_t number(const uint8_t* k) {
        const size_t mask = slots.size() - 1;
        for (size_t at = hash(k) & mask;; at = (at + 1) & mask) {
            const uint32_t n = slots[at];
            if (n == kFull) {
                if (count == kLimit) return kFull;
                std::memcpy(keys.data() + size_t(count) * size_t(key_length), k,
                            size_t(key_length));
                slots[at] = count;
                return count++;
            }
            if (std::memcmp(key(n), k, size_t(key_length)) == 0) return n;
        }
    }
};

// ---- the table

struct Field {
    std::string name;
    char type;
    int offset, length, decimals;
};

struct Table {
    int fd = -1;
    int64_t header_length = 0, record_length = 0, records = 0;
    std::vector<Field> fields;

    const Field& field(const char* name) const {
        for (const Field& f : fields)
            if (f.name == name) return f;
        refuse(std::string("the table has no field ") + name);
    }
};

Table open_table(const char* name) {
    Table t;
    t.fd = open(name, O_RDWR);
    if (t.fd < 0) fail(std::string("cannot open ") + name);
    uint8_t head[32];
    read_all(t.fd, head, sizeof head, 0, name);
    t.header_length = head[8] | head[9] << 8;
    t.record_length = head[10] | head[11] << 8;
    if (t.header_length < 33 || t.record_length < 1) refuse(std::string(name) + " is no table");
    std::vector<uint8_t> header(size_t(t.header_length));
    read_all(t.fd, header.data(), header.size(), 0, name);
    int offset = 1;
    for (size_t d = 32; d + 32 <= header.size() && header[d] != 0x0D; d += 32) {
        Field f;
        f.name.assign(reinterpret_cast<const char*>(&header[d]),
                      strnlen(reinterpret_cast<const char*>(&header[d]), 11));
        f.type = char(header[d + 11]);
        f.length = header[d + 16];
        f.decimals = header[d + 17];
        if (f.type == 'C') f.length |= f.decimals << 8, f.decimals = 0;
        f.offset = offset;
        offset += f.length;
        t.fields.push_back(f);
    }
    const off_t length = lseek(t.fd, 0, SEEK_END);
    if (length < 0) fail(std::string("cannot measure ") + name);
    t.records = length > t.header_length ? (length - t.header_length) / t.record_length : 0;
    return t;
}

// ---- the keys, one hand-written builder per expression

struct KeyForm {
    const char* expression;
    int length, decimals;
};

constexpr KeyForm kForms[] = {
    {"UPPER(NAME)", 30, 0},
    {"ID", 8, 0},
    {"AMOUNT", 12, 2},
    {"QTY*2", 17, 2},
    {"DTOS(BORN)", 8, 0},
    {"CITY+NAME", 50, 0},
    {"UPPER(CITY)+DTOS(BORN)", 28, 0},
    {"SUBSTR(NAME,1,8)", 8, 0},
};

void copy_upper(uint8_t* out, const uint8_t* in, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        out[i] = c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c;
    }
}

// A numeric field alone: its text with blanks and the sign as zeros, complemented when negative.
void numeric_field(uint8_t* out, const uint8_t* in, int n) {
    bool negative = false;
    for (int i = 0; i < n; ++i) {
        uint8_t c = in[i];
        if (c == '-') negative = true;
        out[i] = c == ' ' || c == '-' ? uint8_t('0') : c;
    }
    if (negative)
        for (int i = 0; i < n; ++i)
            out[i] = uint8_t(0x5C - out[i]);
}

// A whole number as a 17-byte key: 14 integer digits, the point, two decimals; complemented
// when negative, asterisks when it does not fit.
void number_key(uint8_t* out, int64_t value) {
    const bool negative = value < 0;
    uint64_t magnitude = negative ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
    if (magnitude >= 100000000000000ull) {
        std::memset(out, '*', 17);
        return;
    }
    out[14] = '.', out[15] = '0', out[16] = '0';
    for (int i = 13; i >= 0; --i, magnitude /= 10)
        out[i] = uint8_t('0' + magnitude % 10);
    if (negative)
        for (int i = 0; i < 17; ++i)
            out[i] = uint8_t(0x5C - out[i]);
}

int64_t field_integer(const uint8_t* in, int n) {
    int64_t v = 0;
    bool negative = false;
    for (int i = 0; i < n; ++i) {
        if (in[i] == '-') negative = true;
        if (in[i] >= '0' && in[i] <= '9') v = v * 10 + (in[i] - '0');
    }
    return negative ? -v : v;
}

struct KeyBuilder {
    int form = -1;
    int a = 0, b = 0, a_length = 0, b_length = 0;

    void build(const uint8_t* record, uint8_t* out) const {
        switch (form) {
            case 0:  // UPPER(NAME)
                copy_upper(out, record + a, a_length);
                break;
            case 7:  // SUBSTR(NAME,1,8)
                std::memcpy(out, record + a, 8);
                break;
            case 1:  // ID
            case 2:  // AMOUNT
                numeric_field(out, record + a, a_length);
                break;
            case 3:  // QTY*2
                number_key(out, field_integer(record + a, a_length) * 2);
                break;
            case 4:  // DTOS(BORN): a date field's text is its key
                std::memcpy(out, record + a, 8);
                break;
            case 5:  // CITY+NAME
                std::memcpy(out, record + a, size_t(a_length));
                std::memcpy(out + a_length, record + b, size_t(b_length));
                break;
            case 6:  // UPPER(CITY)+DTOS(BORN)
                copy_upper(out, record + a, a_length);
                std::memcpy(out + a_length, record + b, 8);
                break;
        }
    }
};

KeyBuilder key_builder(const Table& t, const char* expression) {
    KeyBuilder k;
    for (int i = 0; i < int(sizeof kForms / sizeof kForms[0]); ++i)
        if (std::strcmp(kForms[i].expression, expression) == 0) k.form = i;
    if (k.form < 0) refuse(std::string("no builder for the key ") + expression);
    const char* first[] = {"NAME", "ID", "AMOUNT", "QTY", "BORN", "CITY", "CITY", "NAME"};
    const Field& f = t.field(first[k.form]);
    k.a = f.offset, k.a_length = f.length;
    if (k.form == 5 || k.form == 6) {
        const Field& g = t.field(k.form == 5 ? "NAME" : "BORN");
        k.b = g.offset, k.b_length = g.length;
    }
    const int length = k.form == 5 || k.form == 6   ? k.a_length + (k.form == 5 ? k.b_length : 8)
                       : k.form == 3                ? 17
                       : k.form == 4 || k.form == 7 ? 8
                                                    : k.a_length;
    if (length != kForms[k.form].length)
        refuse(std::string("the fields do not give the key length of ") + expression);
    return k;
}

// ---- the sort: (key, record) pairs by an MSD radix sort, 8 key bytes at a time

struct __attribute__((packed)) Item {
    uint64_t prefix;  // 8 key bytes from the current depth, big-endian, so that they order as bytes
    uint32_t index;   // the kept record, from 0
};

uint64_t load_prefix(const uint8_t* key, int available) {
    uint64_t v = 0;
    if (available >= 8) {
        std::memcpy(&v, key, 8);
        return __builtin_bswap64(v);
    }
    for (int i = 0; i < 8; ++i)
        v = v << 8 | (i < available ? key[i] : 0);
    return v;
}

struct Sorter {
    const uint8_t* keys;  // every kept record's key, when keys are longer than one prefix
    int key_length;
    Item* scratch;

    const uint8_t* key(const Item& it) const {
        return keys + size_t(it.index) * size_t(key_length);
    }

    bool before(const Item& a, const Item& b, int depth) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        for (int d = depth + 8; d < key_length; d += 8) {
            const uint64_t x = load_prefix(key(a) + d, key_length - d);
            const uint64_t y = load_prefix(key(b) + d, key_length - d);
            if (x != y) return x < y;
        }
        return false;
    }

    // Orders items that agree on their first depth key bytes, and whose prefixes hold the next
    // 8. Bytes that every item shares cost one pass to find and none to sort; each other byte
    // is one stable counting pass. Equal keys keep the order of their records.
    void sort(Item* items, size_t n, int depth) const {
        for (;;) {
            if (n < 2) return;
            if (n <= 32) {
                for (size_t i = 1; i < n; ++i) {
                    const Item x = items[i];
                    size_t j = i;
                    for (; j > 0 && before(x, items[j - 1], depth); --j)
                        items[j] = items[j - 1];
                    items[j] = x;
                }
                return;
            }
            uint64_t differ = 0;
            const uint64_t first = items[0].prefix;
            for (size_t i = 1; i < n; ++i)
                differ |= items[i].prefix ^ first;
            if (differ != 0) break;
            depth += 8;
            if (depth >= key_length) return;
            // The next 8 bytes of every item's key, fetched well ahead of their use.
            constexpr size_t kAhead = 16;
            for (size_t i = 0; i < n; ++i) {
                if (i + kAhead < n) __builtin_prefetch(key(items[i + kAhead]) + depth);
                items[i].prefix = load_prefix(key(items[i]) + depth, key_length - depth);
            }
        }
        uint64_t differ = 0;
        for (size_t i = 1; i < n; ++i)
            differ |= items[i].prefix ^ items[0].prefix;
        const int shift = 56 - (__builtin_clzll(differ) & ~7);
        size_t start[257] = {};
        for (size_t i = 0; i < n; ++i)
            ++start[((items[i].prefix >> shift) & 0xFF) + 1];
        for (int b = 0; b < 256; ++b)
            start[b + 1] += start[b];
        size_t next[256];
        std::memcpy(next, start, sizeof next);
        for (size_t i = 0; i < n; ++i)
            scratch[next[(items[i].prefix >> shift) & 0xFF]++] = items[i];
        std::memcpy(items, scratch, n * sizeof(Item));
        for (int b = 0; b < 256; ++b)
            if (start[b + 1] - start[b] > 1) sort(items + start[b], start[b + 1] - start[b], depth);
    }
};

// ---- the index: full pages bottom-up

struct Geometry {
    int key_length, item_size, max_items, half_page;
};

Geometry geometry(int key_length) {
    Geometry g;
    g.key_length = key_length;
    g.item_size = key_length + 8;
    g.half_page = ((1020 / (g.item_size + 2)) - 1) / 2;
    g.max_items = 2 * g.half_page;
    return g;
}

void put16(uint8_t* p, int v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}

int64_t get32(const uint8_t* p) {
    return int64_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24);
}

void put32(uint8_t* p, int64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Each level's plan: the fewest pages, all full but the last, and a last page under half full
// shares evenly with the one before it, so that every leaf lies at one depth.
struct Level {
    int64_t pages_left;
    int before_last, last, room;
};

std::vector<Level> plan_tree(int64_t keys, int max_items) {
    std::vector<Level> levels;
    const int64_t m = max_items, half = m / 2;
    for (int64_t n = keys;;) {
        const int64_t pages = n <= m ? 1 : (n + 1 + m) / (m + 1);
        int64_t before_last = m, last = n - (pages - 1) * (m + 1);
        if (pages > 1 && last < half) {
            before_last = (m + last + 1) / 2;
            last = (m + last) / 2;
        }
        const int room = int(pages == 1 ? last : pages == 2 ? before_last : m);
        levels.push_back(Level{pages, int(before_last), int(last), room});
        if (pages == 1) return levels;
        n = pages - 1;
    }
}

struct IndexWriter {
    int fd;
    const char* name;
    Geometry g;
    std::vector<Level> plan;
    std::vector<std::vector<uint8_t>> pages;  // the page being filled on each level, leaf first
    std::vector<int> counts;
    std::vector<uint8_t> out;  // pages on their way to the file
    size_t out_used = 0;
    int64_t out_offset = kPageSize;  // where out's first byte goes
    int64_t next_page = kPageSize;   // where the next page written lands
    int64_t cached = 0;              // from here on the page cache keeps what was written

    IndexWriter(int fd_, const char* name_, Geometry g_, int64_t keys, size_t buffer)
        : fd(fd_),
          name(name_),
          g(g_),
          plan(plan_tree(keys, g_.max_items)),
          out(buffer / kPageSize * kPageSize) {
        for (size_t level = 0; level < plan.size(); ++level) {
            std::vector<uint8_t> page(size_t(kPageSize), 0);
            for (int i = 0; i <= g.max_items; ++i)
                put16(&page[size_t(2 + 2 * i)], 2 * g.max_items + 4 + i * g.item_size);
            pages.push_back(std::move(page));
            counts.push_back(0);
        }
    }

    uint8_t* slot(int level, int i) {
        return pages[size_t(level)].data() + 2 * g.max_items + 4 + i * g.item_size;
    }

    void drain() {
        write_all(fd, out.data(), out_used, out_offset, name);
        start_writeback(fd, out_offset, int64_t(out_used));
        out_offset += int64_t(out_used);
        out_used = 0;
        // Pages far behind the writeback are on the disk: given back, so that a large index
        // reuses them instead of fresh memory (a fresh page costs this machine more than its copy).
        if (out_offset - cached > kCachedBehind) {
            posix_fadvise(fd, cached, out_offset - kCachedBehind - cached, POSIX_FADV_DONTNEED);
            cached = out_offset - kCachedBehind;
        }
    }

    void emit_level(int level) {
        put16(pages[size_t(level)].data(), counts[size_t(level)]);
        if (out_used == out.size()) drain();
        std::memcpy(&out[out_used], pages[size_t(level)].data(), size_t(kPageSize));
        out_used += size_t(kPageSize);
        next_page += kPageSize;
    }

    void set_rightmost(int level, int64_t child) {
        uint8_t* rightmost = slot(level, counts[size_t(level)]);
        std::memset(rightmost, 0, size_t(g.item_size));
        put32(rightmost, child);
    }

    // The leaf's next free slot, or none when the leaf is complete.
    uint8_t* leaf_slot() { return counts[0] < plan[0].room ? slot(0, counts[0]) : nullptr; }

    // An entry (child, record, key) into the page of its level; a complete page is written and
    // the entry goes up as the parent's entry of that page.
    void push(uint8_t* entry, int level) {
        Level& planned = plan[size_t(level)];
        const int count = counts[size_t(level)];
        if (count >= planned.room) {
            if (level > 0)
                set_rightmost(level, get32(entry));
            else
                std::memcpy(slot(level, count), entry, 4);
            emit_level(level);
            put32(entry, next_page - kPageSize);
            --planned.pages_left;
            planned.room = planned.pages_left == 1   ? planned.last
                           : planned.pages_left == 2 ? planned.before_last
                                                     : g.max_items;
            push(entry, level + 1);
            counts[size_t(level)] = 0;
            return;
        }
        std::memcpy(slot(level, count), entry, size_t(g.item_size));
        counts[size_t(level)] = count + 1;
    }

    // Writes the last page of every level, from the leaves up, each branch page's rightmost
    // child the page written just before it; the root's offset.
    int64_t finish() {
        for (int level = 0; level < int(plan.size()); ++level) {
            if (level > 0) set_rightmost(level, next_page - kPageSize);
            emit_level(level);
        }
        drain();
        return next_page - kPageSize;
    }
};

}  // namespace

int main(int argc, char** argv) {
    size_t chunk = size_t(1) << 20;
    bool staged = false;
    int arg = 1;
    for (;;) {
        if (argc > arg + 1 && std::strcmp(argv[arg], "--chunk") == 0) {
            chunk = size_t(std::atol(argv[arg + 1])) << 10;
            arg += 2;
        } else if (argc > arg && std::strcmp(argv[arg], "--staged") == 0) {
            staged = true;
            arg += 1;
        } else {
            break;
        }
    }
    if (argc - arg != 3 || chunk == 0) {
        std::fprintf(stderr,
                     "usage: floor_pack [--chunk KB] [--staged] <table file> <index file> "
                     "<key expression>\n");
        return 2;
    }
    const char* table_name = argv[arg];
    const char* index_name = argv[arg + 1];
    const char* expression = argv[arg + 2];
    Table t = open_table(table_name);
    if (t.records > INT32_MAX)
        refuse(std::string(table_name) + " has more records than 32 bits count");
    const KeyBuilder builder = key_builder(t, expression);
    const KeyForm form = kForms[builder.form];
    const int key_length = form.length;

    // The pack: kept records move down chunk by chunk; their keys are built on the way. While
    // the keys are few, each record keeps only its key's number; past the limit of distinct keys
    // every record keeps its key for the radix sort.
    const Clock::time_point start = Clock::now();
    const int64_t per_chunk = std::max<int64_t>(1, int64_t(chunk) / t.record_length);
    std::vector<uint8_t> buffer(size_t(per_chunk * t.record_length));
    const size_t records = size_t(t.records);
    Memory numbered;  // each record's key number, then the records in key order
    numbered.reserve(2 * Memory::pages(records * 4));
    size_t used = 0;
    auto* numbers = reinterpret_cast<uint32_t*>(numbered.take(records, 4, used));
    auto* order = reinterpret_cast<uint32_t*>(numbered.take(records, 4, used));
    numbered.fault_in();
    Distinct distinct(key_length);
    bool few = true;

    // The radix sort's pairs, the keys when longer than a pair holds, and its second array.
    const size_t key_bytes = key_length > 8 ? size_t(key_length) : 0;
    Memory radix;
    radix.reserve(2 * Memory::pages(records * sizeof(Item)) + Memory::pages(records * key_bytes));
    used = 0;
    Item* items = reinterpret_cast<Item*>(radix.take(records, sizeof(Item), used));
    uint8_t* keys = key_bytes > 0 ? radix.take(records, key_bytes, used) : nullptr;
    Item* scratch = reinterpret_cast<Item*>(radix.take(records, sizeof(Item), used));
    const auto keep_for_radix = [&](const uint8_t* key, int64_t at) {
        if (keys != nullptr) std::memcpy(keys + size_t(at) * key_bytes, key, key_bytes);
        items[at] = Item{load_prefix(key, key_length), uint32_t(at)};
    };

    // The staged copies' file, removed at the end.
    const std::string stage_name = std::string(table_name) + ".STAGE";
    const int stage_fd =
        staged ? open(stage_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (staged && stage_fd < 0) fail("cannot create " + stage_name);
    bool table_unsynced = false;

    uint8_t key[400];
    std::vector<iovec> runs;
    int64_t kept = 0;
    bool moved = false;  // once a record is dropped, every later kept one moves
    for (int64_t first = 0; first < t.records; first += per_chunk) {
        const int64_t n = std::min(per_chunk, t.records - first);
        read_all(t.fd, buffer.data(), size_t(n * t.record_length),
                 t.header_length + first * t.record_length, table_name);
        const int64_t write_from = kept;
        int64_t in_place = 0;  // leading records of the chunk that stay where they are
        // The kept records that move go out as runs straight from the buffer.
        runs.clear();
        for (int64_t i = 0; i < n; ++i) {
            uint8_t* record = buffer.data() + i * t.record_length;
            if (record[0] != kPresent) {
                moved = true;
                continue;
            }
            if (!moved) {
                ++in_place;
            } else if (!runs.empty() &&
                       static_cast<uint8_t*>(runs.back().iov_base) + runs.back().iov_len ==
                           record) {
                runs.back().iov_len += size_t(t.record_length);
            } else {
                runs.push_back(iovec{record, size_t(t.record_length)});
            }
            builder.build(record, key);
            if (few) {
                numbers[kept] = distinct.number(key);
                if (numbers[kept] == Distinct::kFull) {
                    // Too many keys: the records so far get theirs back from the table.
                    few = false;
                    radix.fault_in();
                    for (int64_t j = 0; j < kept; ++j)
                        keep_for_radix(distinct.key(numbers[j]), j);
                }
            }
            if (!few) keep_for_radix(key, kept);
            ++kept;
        }
        const int64_t moving = kept - write_from - in_place;
        if (moving > 0) {
            const int64_t at = t.header_length + (write_from + in_place) * t.record_length;
            // The records' new places reach into the chunk's own old ones: staged first.
            const int64_t dropped = first + in_place - (write_from + in_place);
            if (staged && dropped < moving) {
                if (table_unsynced && fdatasync(t.fd) != 0)
                    fail(std::string("cannot sync ") + table_name);
                write_runs(stage_fd, runs, 0, stage_name.c_str());
                if (fdatasync(stage_fd) != 0) fail("cannot sync " + stage_name);
            }
            write_runs(t.fd, runs, at, table_name);
            table_unsynced = true;
            start_writeback(t.fd, at, moving * t.record_length);
        }
    }
    if (stage_fd >= 0) {
        close(stage_fd);
        unlink(stage_name.c_str());
    }
    const int64_t end = t.header_length + kept * t.record_length;
    write_all(t.fd, &kEndOfFile, 1, end, table_name);
    if (ftruncate(t.fd, end + 1) != 0) fail(std::string("cannot cut ") + table_name);
    uint8_t stamp[7];
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    stamp[0] = uint8_t(today.tm_year), stamp[1] = uint8_t(today.tm_mon + 1);
    stamp[2] = uint8_t(today.tm_mday);
    put32(stamp + 3, kept);
    write_all(t.fd, stamp, sizeof stamp, 1, table_name);
    start_writeback(t.fd, 0, end + 1);

    const double pack_s = seconds_since(start);

    // The sort. With few keys: the keys in order, and the records counted out key by key, each
    // key's in the order of the table. Otherwise the radix sort of the pairs.
    std::vector<uint32_t> by_key;     // the key numbers in key order
    std::vector<uint32_t> key_start;  // where each of them starts in order
    if (few) {
        by_key.resize(distinct.count);
        for (uint32_t k = 0; k < distinct.count; ++k)
            by_key[k] = k;
        std::sort(by_key.begin(), by_key.end(), [&](uint32_t a, uint32_t b) {
            return std::memcmp(distinct.key(a), distinct.key(b), size_t(key_length)) < 0;
        });
        std::vector<uint32_t> rank(distinct.count);
        for (uint32_t r = 0; r < distinct.count; ++r)
            rank[by_key[r]] = r;
        key_start.assign(size_t(distinct.count) + 1, 0);
        for (int64_t i = 0; i < kept; ++i)
            ++key_start[rank[numbers[i]] + 1];
        for (uint32_t r = 0; r < distinct.count; ++r)
            key_start[r + 1] += key_start[r];
        std::vector<uint32_t> next(key_start.begin(), key_start.end() - 1);
        for (int64_t i = 0; i < kept; ++i)
            order[next[rank[numbers[i]]]++] = uint32_t(i);
    } else {
        // The sort takes the faults of the pages that the helper has not reached yet.
        Sorter{keys, key_length, scratch}.sort(items, size_t(kept), 0);
    }
    const double sort_s = seconds_since(start) - pack_s;

    const int index_fd = open(index_name, O_RDWR);
    if (index_fd < 0) fail(std::string("cannot open ") + index_name);
    const Geometry g = geometry(key_length);
    IndexWriter writer(index_fd, index_name, g, kept, chunk);
    std::vector<uint8_t> entry(size_t(g.item_size));
    const auto add = [&](uint32_t index, const uint8_t* k) {
        // A leaf with room takes the entry straight into its slot.
        uint8_t* to = writer.leaf_slot();
        if (to == nullptr) to = entry.data();
        put32(to, 0);
        put32(to + 4, int64_t(index) + 1);
        std::memcpy(to + 8, k, size_t(key_length));
        if (to == entry.data())
            writer.push(entry.data(), 0);
        else
            ++writer.counts[0];
    };
    if (few) {
        for (uint32_t r = 0; r < distinct.count; ++r) {
            const uint8_t* k = distinct.key(by_key[r]);
            for (uint32_t i = key_start[r]; i < key_start[r + 1]; ++i)
                add(order[i], k);
        }
    } else {
        for (int64_t i = 0; i < kept; ++i) {
            const Item& it = items[i];
            if (keys != nullptr && i + 16 < kept)
                __builtin_prefetch(keys + size_t(items[i + 16].index) * key_bytes);
            if (keys != nullptr) {
                add(it.index, keys + size_t(it.index) * key_bytes);
            } else {
                const uint64_t bytes = __builtin_bswap64(it.prefix);
                add(it.index, reinterpret_cast<const uint8_t*>(&bytes));
            }
        }
    }
    const int64_t root = writer.finish();
    const int64_t index_length = root + kPageSize;
    std::vector<uint8_t> header(size_t(kPageSize), 0);
    put16(&header[0], 6);
    put16(&header[2], 1);
    put32(&header[4], root);
    put16(&header[12], g.item_size);
    put16(&header[14], key_length);
    put16(&header[16], form.decimals);
    put16(&header[18], g.max_items);
    put16(&header[20], g.half_page);
    std::memcpy(&header[22], expression, std::strlen(expression));
    write_all(index_fd, header.data(), header.size(), 0, index_name);
    if (ftruncate(index_fd, index_length) != 0) fail(std::string("cannot cut ") + index_name);

    const double index_s = seconds_since(start) - pack_s - sort_s;
    if (fdatasync(t.fd) != 0) fail(std::string("cannot sync ") + table_name);
    if (fdatasync(index_fd) != 0) fail(std::string("cannot sync ") + index_name);
    const double sync_s = seconds_since(start) - pack_s - sort_s - index_s;
    close(index_fd);
    close(t.fd);
    std::printf(
        "%lld records kept of %lld, index %lld bytes; pack %.3f s, sort %.3f s, index %.3f s, "
        "syncs %.3f s\n",
        static_cast<long long>(kept), static_cast<long long>(t.records),
        static_cast<long long>(index_length), pack_s, sort_s, index_s, sync_s);
    return 0;
}
