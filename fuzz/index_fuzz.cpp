// Fuzzes the index open and the page cache: each input is written as an NTX file (header page
// and key pages) beside a small fixed table, opened with i4open, walked through the cache
// (b4down, b4up, b4entry) within a bound, locked, flushed and closed, in a fresh engine and a
// fresh temporary folder per input.
//
// Build, write the seeds, and run for a bounded time (here 16 minutes) from the repository root:
//   CXX=clang++ cmake -S . -B build-fuzz-index -DDBCRUNCH_FUZZ=ON
//   cmake --build build-fuzz-index --target index_fuzz -j8
//   F=$PWD/build-fuzz-index/fuzz/index_fuzz
//   $F -seed_corpus /tmp/index-corpus tests/fixtures/ntx-char.ntx
//   mkdir -p /tmp/index-fuzz-run && cd /tmp/index-fuzz-run
//   $F /tmp/index-corpus -max_len=12288 -max_total_time=960 -timeout=10 -close_fd_mask=2 </dev/null
// -seed_corpus writes valid indexes (character, numeric and date keys, and a copy of the real
// 68-key index when its file is named) into the corpus folder and ends. Every error report
// waits for a key: standard input is end of input (Enter); -close_fd_mask=2 silences the
// reports. A finding is saved as crash-* in the folder where the fuzzer runs; replay it with
// index_fuzz crash-... An error that ends the program (900, 920, 950) ends the fuzzer without
// a report: the input that did it is then last-input in that folder.
//
// Besides the sanitizers the target checks that a failed open leaves no slot taken and the
// table's index list and selection unchanged, that the failure is one of the open's errors,
// that every cached page sits on exactly one list of its index, and that a walk never yields
// an entry outside its page.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

namespace fs = std::filesystem;

// The fixed table NTX_CHAR: V1 C(78) (the field of the real fixture index), NAME C(10),
// QTY N(5), DAY D(8), with three records.
constexpr int kRecordLength = 1 + 78 + 10 + 5 + 8;

void put16(std::string& s, size_t at, int v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}
void put32(std::string& s, size_t at, int32_t v) {
    for (int k = 0; k < 4; ++k)
        s[at + size_t(k)] = char((uint32_t(v) >> (8 * k)) & 0xFF);
}

void write_table(const char* file) {
    struct Field {
        const char* name;
        char type;
        int length;
    } fields[] = {{"V1", 'C', 78}, {"NAME", 'C', 10}, {"QTY", 'N', 5}, {"DAY", 'D', 8}};
    const int header_length = 32 + 32 * 4 + 1;
    std::string out(size_t(header_length), '\0');
    out[0] = 3;
    out[4] = 3;
    put16(out, 8, header_length);
    put16(out, 10, kRecordLength);
    for (int k = 0; k < 4; ++k) {
        char* d = out.data() + 32 + 32 * k;
        std::memcpy(d, fields[k].name, std::strlen(fields[k].name));
        d[11] = fields[k].type;
        d[16] = char(fields[k].length);
    }
    out[size_t(header_length - 1)] = 0x0D;
    const char* rows[3][4] = {{"alpha", "ACME", "   12", "19901225"},
                              {"beta", "Bolt", "  -42", "20000229"},
                              {"gamma", "Cog", "    0", "        "}};
    for (auto& row : rows) {
        out += ' ';
        for (int k = 0; k < 4; ++k) {
            std::string v = row[k];
            v.resize(size_t(fields[k].length), ' ');
            out += v;
        }
    }
    out += '\x1A';
    std::ofstream(file, std::ios::binary) << out;
}

void write_bytes(const char* file, const uint8_t* data, size_t size) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), long(size));
}

// A valid index: header page, then leaves at 1024, 2048, ... and a root over them, keys in
// ascending order (the key is padded with blanks, or is the given number or date text).
std::string seed_index(const char* key_expr, int key_length, int leaves, int per_leaf,
                       bool numeric) {
    const int item_size = key_length + 8;
    const int half_page = ((1020 / (item_size + 2)) - 1) / 2;
    const int max_items = 2 * half_page;
    std::string file(size_t(1024 * (leaves + 2)), '\0');
    put16(file, 0, 6);
    put16(file, 2, 1);
    put32(file, 4, 1024 * (leaves + 1));
    put16(file, 12, item_size);
    put16(file, 14, key_length);
    put16(file, 18, max_items);
    put16(file, 20, half_page);
    std::memcpy(file.data() + 22, key_expr, std::strlen(key_expr));
    auto key_text = [&](int n) {
        char text[32];
        if (numeric)
            std::snprintf(text, sizeof text, "%*d", key_length, n);
        else
            std::snprintf(text, sizeof text, "K%04d", n);
        std::string k = text;
        k.resize(size_t(key_length), ' ');
        return k;
    };
    auto lay_out = [&](size_t page, int count) {
        put16(file, page, count);
        for (int i = 0; i <= max_items; ++i)
            put16(file, page + 2 + 2 * size_t(i), 2 * max_items + 4 + i * item_size);
    };
    auto entry = [&](size_t page, int i) {
        return page + size_t(2 * max_items + 4 + i * item_size);
    };
    int n = 1;
    const size_t root = size_t(1024 * (leaves + 1));
    lay_out(root, leaves - 1);
    for (int leaf = 0; leaf < leaves; ++leaf) {
        const size_t page = size_t(1024 * (leaf + 1));
        lay_out(page, per_leaf);
        for (int i = 0; i < per_leaf; ++i, ++n) {
            put32(file, entry(page, i) + 4, n);
            file.replace(entry(page, i) + 8, size_t(key_length), key_text(n));
        }
        put32(file, entry(root, leaf), int32_t(page));
        if (leaf + 1 < leaves) {
            put32(file, entry(root, leaf) + 4, n);
            file.replace(entry(root, leaf) + 8, size_t(key_length), key_text(n));
            ++n;
        }
    }
    return file;
}

void abort_if(bool fault, const char* what) {
    if (!fault) return;
    std::fprintf(stdout, "index_fuzz: %s\n", what);
    std::fflush(stdout);
    std::abort();
}

// The errors that a failed open may leave: file access, header check, key compilation and
// evaluation, key type and length.
bool open_error(int16_t code) {
    switch (code) {
        case 140:
        case 320:
        case 350:
        case 360:
        case 500:
        case 515:
        case 520:
        case 540:
        case 550:
        case 560:
        case 570:
        case 575:
        case 580:
        case 590:
        case 595:
            return true;
        default:
            return false;
    }
}

// Walks the whole tree in key order from the root within a bound of steps and of depth (a
// damaged file may lead in a circle): each entry that b4entry yields must lie inside its page.
void walk(int16_t index, int budget) {
    // From the root: a walk that ran out of steps left its path where it stopped.
    while (b4up(index) >= 0) {
    }
    if (i4slot(index)->path >= 0)
        b4slot(i4slot(index)->path)->cur = 0;
    else if (b4down(index, -1) < 0)
        return;
    int depth = 1;
    while (budget-- > 0) {
        const IndexSlot* ix = i4slot(index);
        BlockSlot* head = b4slot(ix->path);
        const uint8_t* entry = b4entry(index);
        if (entry != nullptr)
            abort_if(entry < head->page || entry + ix->header.item_size > head->page + 1024,
                     "entry outside its page");
        const int16_t count = ntx_page_count(head->page);
        if (b4leaf(index)) {
            if (head->cur + 1 < count && entry != nullptr) {
                ++head->cur;
                continue;
            }
        } else if (head->cur <= count && depth < 16) {
            // Into the child of the current entry; back here, the next entry's child.
            const int16_t down = b4down(index, -1);
            if (down >= 0) {
                ++depth;
                continue;
            }
            if (down < -1) return;
            ++head->cur;
            continue;
        }
        // Up to the parent, and on to its next entry.
        if (b4up(index) < 0) return;
        --depth;
        ++b4slot(i4slot(index)->path)->cur;
    }
}

int free_elements(char* pool) {
    int n = 0;
    for (int16_t e = h4free_head(pool); e < h4capacity(pool); e = h4next(pool, e))
        abort_if(++n > h4capacity(pool), "free chain is a cycle");
    return n;
}

// Every block of the pool in use sits on exactly one list of one of the open indexes.
void check_cache(int16_t first, int16_t second) {
    char* pool = index_state.block_pool;
    int in_use = 0;
    for (int16_t index : {first, second}) {
        if (index < 0) continue;
        const IndexSlot* ix = i4slot(index);
        for (int16_t b = ix->path; b >= 0; b = h4prev(pool, b))
            abort_if(++in_use > h4capacity(pool), "path is a cycle");
        int released = 0;
        for (int16_t b = ix->released_newest; b >= 0; b = h4prev(pool, b)) {
            abort_if(++released > h4capacity(pool), "released list is a cycle");
            if (h4prev(pool, b) < 0) abort_if(b != ix->released_oldest, "oldest released page");
        }
        abort_if(released != ix->released_count, "released count");
        abort_if(released == 0 && ix->released_oldest != -1, "oldest page of an empty list");
        in_use += released;
    }
    abort_if(in_use + free_elements(pool) != h4capacity(pool), "a block is lost or on two lists");
}

void run(const uint8_t* data, size_t size) {
    write_table("NTX_CHAR.DBF");
    write_bytes("FUZZ.NTX", data, size);
    write_bytes("TWIN.NTX", data, size);
    abort_if(d4init() < 0, "d4init");
    const int16_t table = d4open("NTX_CHAR");
    abort_if(table < 0, "table open");
    d4go(2);

    const int16_t free_head = h4free_head(index_state.pool);
    error_state.last_error = 0;
    const int16_t index = i4open("FUZZ");
    const TableSlot* t = d4slot(table);
    if (index < 0) {
        abort_if(!open_error(error_state.last_error), "unexpected error of a failed open");
        abort_if(h4free_head(index_state.pool) != free_head, "failed open keeps its slot");
        abort_if(t->index_list != -1 || t->selected_index != -1, "failed open changed the table");
        abort_if(table_state.selected != table, "failed open changed the selected table");
        abort_if(d4recno() != 2, "failed open moved the record");
        d4close_all();
        return;
    }
    abort_if(t->index_list != index || t->selected_index != index, "open index not selected");
    abort_if(d4recno() != 2, "open moved the record");

    // A second index of the same pages shares the pool, so that eviction alternates.
    const int16_t twin = i4open("TWIN");
    for (int16_t ix : {index, twin}) {
        if (ix < 0) continue;
        if (i4lock(ix, 0) < 0) continue;
        walk(ix, 400);
        check_cache(index, twin);
    }
    if (twin >= 0) {
        walk(index, 200);
        check_cache(index, twin);
    }
    // A change under the lock: a dirty page on the path and a raised version, then the flush
    // writes both; after it the cached pages serve a second walk.
    IndexSlot* ix = i4slot(index);
    if (ix->locked && ix->path >= 0) {
        b4slot(ix->path)->dirty = 1;
        ix->header.version = int16_t(ix->seen_version + 1);
    }
    i4flush(-1);
    if (i4lock(index, 0) == 0) {
        walk(index, 200);
        check_cache(index, twin);
    }
    i4select(-1);
    d4close_all();
    abort_if(free_elements(index_state.pool) != h4capacity(index_state.pool) ||
                 free_elements(index_state.block_pool) != h4capacity(index_state.block_pool) ||
                 table_state.list != -1,
             "close left a slot or a block");
}

fs::path start_dir;

void setup() {
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
    start_dir = fs::current_path();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // -seed_corpus <folder> [fixture.ntx]: writes the seeds and ends.
    if (*argc >= 3 && std::strcmp((*argv)[1], "-seed_corpus") == 0) {
        const fs::path corpus = (*argv)[2];
        fs::create_directories(corpus);
        auto save = [&](const char* name, const std::string& bytes) {
            std::ofstream(corpus / name, std::ios::binary) << bytes;
        };
        save("char_two_level", seed_index("NAME", 10, 3, 4, false));
        save("char_one_leaf", seed_index("UPPER(NAME)", 10, 1, 5, false));
        save("num_two_level", seed_index("QTY", 17, 4, 6, true));
        save("date_two_level", seed_index("DAY", 8, 3, 10, true));
        save("v1_deep", seed_index("NTX_CHAR->V1", 78, 9, 10, false));
        if (*argc >= 4)
            fs::copy_file((*argv)[3], corpus / "fixture", fs::copy_options::overwrite_existing);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setup(), true);
    (void)ready;
    // An error that ends the program (900, 920, 950) ends the fuzzer without a word: the input
    // that did it is then last-input in the folder where the fuzzer was started.
    write_bytes("last-input", data, size);
    char dir[] = "/tmp/index-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    fs::current_path(dir);
    engine_reset();
    run(data, size);
    engine_reset();
    fs::current_path(start_dir);
    fs::remove_all(dir);
    return 0;
}
