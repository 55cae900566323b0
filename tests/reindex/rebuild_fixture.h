// Shared support of the rebuild tests: a table with an index header for a key expression,
// opened as the tool opens them, and a reading of the index file page by page.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "engine/error/screen.h"
#include "engine_test.h"
#include "index_files.h"
#include "run_process.h"

// One page of an index file as a line: "1024: 1 2" for a leaf (the keys without their trailing
// blanks), "4096: [1024] 3 [2048] 6 [3072]" for a branch page (children in brackets).
inline std::string ntx_page_line(const std::vector<unsigned char>& file, int32_t pos,
                                 const NtxHeader& h) {
    const uint8_t* page = file.data() + pos;
    std::string line = std::to_string(pos) + ":";
    const int16_t count = ntx_page_count(page);
    for (int32_t i = 0; i <= count; ++i) {
        const uint8_t* entry = ntx_page_entry(page, i, h.item_size);
        if (entry == nullptr) return line + " <bad slot>";
        if (ntx_entry_child(entry) != 0)
            line += " [" + std::to_string(ntx_entry_child(entry)) + "]";
        if (i == count) break;
        std::string key(reinterpret_cast<const char*>(ntx_entry_key(entry)), size_t(h.key_length));
        key.erase(key.find_last_not_of(' ') + 1);
        line += " " + key;
    }
    return line;
}

struct NtxFileView {
    NtxHeader header{};
    size_t length = 0;
    std::vector<std::string> pages;  // every page after the header, in file order
};

inline NtxFileView view_ntx(const std::string& path) {
    NtxFileView v;
    std::vector<unsigned char> file = read_file(path);
    v.length = file.size();
    if (file.size() < size_t(kNtxPageSize)) return v;
    ntx_header_decode(file.data(), &v.header);
    for (size_t pos = kNtxPageSize; pos + kNtxPageSize <= file.size(); pos += kNtxPageSize)
        v.pages.push_back(ntx_page_line(file, int32_t(pos), v.header));
    return v;
}

// The keys of an index file in index order with their record numbers, read from the root.
struct KeyRec {
    std::string key;
    int32_t recno;
    bool operator==(const KeyRec&) const = default;
};
inline void walk_ntx(const std::vector<unsigned char>& file, const NtxHeader& h, int32_t pos,
                     std::vector<KeyRec>& out, int depth = 0) {
    if (depth > 64 || pos < kNtxPageSize || size_t(pos) + kNtxPageSize > file.size()) {
        out.push_back({"<bad page>", pos});
        return;
    }
    const uint8_t* page = file.data() + pos;
    const int16_t count = ntx_page_count(page);
    for (int32_t i = 0; i <= count; ++i) {
        const uint8_t* entry = ntx_page_entry(page, i, h.item_size);
        if (entry == nullptr) return;
        if (ntx_entry_child(entry) != 0) walk_ntx(file, h, ntx_entry_child(entry), out, depth + 1);
        if (i < count)
            out.push_back({std::string(reinterpret_cast<const char*>(ntx_entry_key(entry)),
                                       size_t(h.key_length)),
                           ntx_entry_recno(entry)});
    }
}
inline std::vector<KeyRec> ntx_keys(const std::string& path) {
    std::vector<unsigned char> file = read_file(path);
    std::vector<KeyRec> out;
    if (file.size() < size_t(kNtxPageSize)) return out;
    NtxHeader h;
    ntx_header_decode(file.data(), &h);
    walk_ntx(file, h, h.root, out);
    return out;
}

// An index file as a generator writes it: the header for the expression and an empty leaf.
inline void write_index(const std::string& path, const std::string& expr, int16_t key_length,
                        int16_t unique = 0, int16_t signature = kNtxSignature,
                        int16_t key_decimals = 0) {
    write_empty_ntx(path, expr, key_length, unique != 0, key_decimals, signature);
}

// A started engine in a fresh folder with keys for the error reports it may show.
class RebuildTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13, 13, 13, 13, 13, 13, 13, 13});
    }
    // Writes t.dbf and t.ntx and opens them as the tool does.
    void open_pair(const DbfBuilder& table, const std::string& expr, int16_t key_length,
                   int16_t unique = 0, int16_t signature = kNtxSignature) {
        table.write(path("t.dbf"));
        write_index(path("t.ntx"), expr, key_length, unique, signature);
        ASSERT_EQ(d4open_excl("t"), 0);
        ASSERT_EQ(i4open("t"), 0);
        i4select(0);
    }
    // Changes the key expression in the index file, as another program could after the open.
    void set_file_key_expr(const std::string& expr) {
        std::vector<unsigned char> file = read_file(path("t.ntx"));
        std::fill(file.begin() + 22, file.begin() + 22 + kNtxKeyExprSize, 0);
        std::copy(expr.begin(), expr.end(), file.begin() + 22);
        write_file(path("t.ntx"), file);
    }
    // A table of one character field K whose records hold the given keys.
    static DbfBuilder keys_table(int length, const std::vector<std::string>& keys,
                                 const std::vector<int>& deleted = {}) {
        DbfBuilder b;
        b.field("K", 'C', length);
        for (size_t i = 0; i < keys.size(); ++i) {
            bool del = std::find(deleted.begin(), deleted.end(), int(i + 1)) != deleted.end();
            b.row({keys[i]}, del ? '*' : ' ');
        }
        return b;
    }
    static std::vector<std::string> numbered(int n, int width = 1) {
        std::vector<std::string> keys;
        for (int i = 1; i <= n; ++i) {
            std::string s = std::to_string(i);
            keys.push_back(std::string(size_t(std::max(0, width - int(s.size()))), '0') + s);
        }
        return keys;
    }
    // The tree checker's verdict on an index: its key count, equal keys by record number and
    // every leaf at one depth, as a fresh rebuild writes them.
    static int32_t checked_keys(int16_t index) {
        std::string message;
        int32_t keys = check_rebuilt(index, &message);
        EXPECT_GE(keys, 0) << message;
        return keys;
    }
    std::vector<std::string> spool_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            if (name.rfind("T4", 0) == 0) names.push_back(name);
        }
        return names;
    }
};
