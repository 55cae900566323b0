/*
 * Lays out small index and table files byte by byte, so that a test decides what stands at each
 * offset. A shape carries the geometry and header values; the page builders turn it into 1024-byte
 * pages, and write_ntx puts the header page in front of them. The tree builders return pages in
 * file order and store the root's offset in the shape, so the header has to be made after they
 * have run.
 */
#include "ntx_files.h"

#include <cstdio>
#include <cstring>

#include "engine_test.h"

namespace {

void put16(uint8_t* p, int32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, int32_t v) {
    // Shifting the unsigned value keeps the bytes of a negative number well defined.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

}  // namespace

NtxShape ntx_shape(const std::string& key_expr, int16_t key_length) {
    NtxShape s;
    s.key_expr = key_expr;
    s.key_length = key_length;
    s.item_size = int16_t(key_length + 8);
    // Each item costs its own bytes plus a 2-byte offset, and one extra slot is kept for the
    // rightmost child. Key length 10 gives items of 18 bytes, 1020 / 20 = 51 slots, half_page 25
    // and max_items 50; length 330 leaves two keys a page.
    s.half_page = int16_t(((1020 / (s.item_size + 2)) - 1) / 2);
    s.max_items = int16_t(2 * s.half_page);
    return s;
}

std::string ntx_key(const std::string& text, int16_t key_length) {
    std::string k = text;
    // Cuts a longer text as well as padding a shorter one, so the result always fills the key
    // exactly.
    k.resize(size_t(key_length), ' ');
    return k;
}

Page ntx_header_page(const NtxShape& s) {
    Page p(1024, 0);
    put16(&p[0], s.signature);
    put16(&p[2], s.version);
    put32(&p[4], s.root);
    put32(&p[8], s.free_list);
    put16(&p[12], s.item_size);
    put16(&p[14], s.key_length);
    put16(&p[16], s.key_decimals);
    put16(&p[18], s.max_items);
    put16(&p[20], s.half_page);
    // The expression's room ends at byte 278, where the unique flag starts.
    std::memcpy(&p[22], s.key_expr.data(), std::min<size_t>(s.key_expr.size(), 256));
    put16(&p[278], s.unique);
    return p;
}

// The caller passes at most max_items entries, as nothing here checks the count.
Page ntx_key_page(const NtxShape& s, const std::vector<NtxEntry>& entries, int32_t rightmost) {
    Page p(1024, 0);
    put16(&p[0], int32_t(entries.size()));
    for (int i = 0; i <= s.max_items; ++i)
        put16(&p[size_t(2 + 2 * i)], 2 * s.max_items + 4 + i * s.item_size);
    auto slot = [&](size_t i) { return &p[size_t(2 * s.max_items + 4) + i * size_t(s.item_size)]; };
    for (size_t i = 0; i < entries.size(); ++i) {
        put32(slot(i), entries[i].child);
        put32(slot(i) + 4, entries[i].recno);
        std::string key = ntx_key(entries[i].key, s.key_length);
        std::memcpy(slot(i) + 8, key.data(), key.size());
    }
    // The slot after the last key carries only a child, for keys above all entries.
    put32(slot(entries.size()), rightmost);
    return p;
}

// A free page whose offsets are rotated: with key length 10 and slot 3, offset 0 holds 104 + 3 *
// 18 = 158, and the link is there. A reader that assumes the first item's place gets old bytes
// instead. The shape needs room for the three old keys.
Page ntx_other_free_page(const NtxShape& s, int32_t link, int slot) {
    Page p = ntx_key_page(s, {{0, 7, "OLD1"}, {0, 8, "OLD2"}, {0, 9, "OLD3"}});
    put16(&p[0], 0);
    for (int i = 0; i <= s.max_items; ++i)
        put16(&p[size_t(2 + 2 * i)],
              2 * s.max_items + 4 + ((i + slot) % (s.max_items + 1)) * s.item_size);
    put32(&p[size_t(2 * s.max_items + 4 + slot * s.item_size)], link);
    return p;
}

// The shape comes by reference, so a tree builder called in the argument list can still set its
// root. Page i lands at 1024 * (i + 1).
void write_ntx(const std::string& path, const NtxShape& shape, const std::vector<Page>& pages) {
    std::vector<unsigned char> bytes = ntx_header_page(shape);
    for (const Page& p : pages)
        bytes.insert(bytes.end(), p.begin(), p.end());
    write_file(path, bytes);
}

// Three leaves of two keys give K0001 and K0002 in the first leaf, K0003 in the root, and so on to
// K0008, with the root at 4096 behind its leaves.
std::vector<Page> two_level_tree(NtxShape& shape, int leaves, int per_leaf) {
    std::vector<Page> pages;
    std::vector<NtxEntry> root;
    int n = 1;
    auto key = [](int k) {
        char b[16];
        std::snprintf(b, sizeof b, "K%04d", k);
        return std::string(b);
    };
    for (int leaf = 0; leaf < leaves; ++leaf) {
        std::vector<NtxEntry> entries;
        for (int i = 0; i < per_leaf; ++i, ++n)
            entries.push_back({0, n, key(n)});
        pages.push_back(ntx_key_page(shape, entries));
        if (leaf + 1 < leaves) {
            root.push_back({1024 * (leaf + 1), n, key(n)});
            ++n;
        }
    }
    shape.root = 1024 * (leaves + 1);
    pages.push_back(ntx_key_page(shape, root, 1024 * leaves));
    return pages;
}

// Branches without keys, each leading only through its rightmost child to the next page, end in an
// empty leaf.
std::vector<Page> chain_tree(NtxShape& shape, int depth) {
    std::vector<Page> pages;
    for (int i = 0; i < depth; ++i)
        pages.push_back(ntx_key_page(shape, {}, 1024 * (i + 2)));
    pages.push_back(ntx_key_page(shape, {}));
    shape.root = 1024;
    return pages;
}

std::vector<Page> deep_tree(NtxShape& shape, int depth) {
    // Pages: branch d at 1024 * (d + 1); the leaf of branch d's entry 1 at 1024 * (depth + 1 + d);
    // the deepest leaf at 1024 * (2 * depth + 1). Keys are numbered in index order.
    std::vector<Page> pages(size_t(2 * depth + 1));
    auto key = [](int k) {
        char b[16];
        std::snprintf(b, sizeof b, "D%04d", k);
        return std::string(b);
    };
    int n = 0;
    pages[size_t(2 * depth)] = ntx_key_page(shape, {{0, n, key(n)}});
    ++n;
    // Going from the deepest branch up numbers the keys in order: the left subtree is done before
    // the branch's own key, and its right leaf follows.
    for (int d = depth - 1; d >= 0; --d) {
        int32_t below = d == depth - 1 ? 1024 * (2 * depth + 1) : 1024 * (d + 2);
        pages[size_t(d)] = ntx_key_page(shape, {{below, n, key(n)}}, 1024 * (depth + 1 + d));
        ++n;
        pages[size_t(depth + d)] = ntx_key_page(shape, {{0, n, key(n)}});
        ++n;
    }
    shape.root = 1024;
    return pages;
}

void write_dbf(const std::string& path, const std::vector<DbfField>& fields,
               const std::vector<std::vector<std::string>>& rows) {
    int header_len = 32 * int(fields.size() + 1) + 1;
    int reclen = 1;
    for (const DbfField& f : fields)
        reclen += f.length;
    std::vector<unsigned char> b(size_t(header_len), 0);
    b[0] = 3;
    put32(&b[4], int32_t(rows.size()));
    put16(&b[8], header_len);
    put16(&b[10], reclen);
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t* d = &b[32 * (i + 1)];
        std::memcpy(d, fields[i].name.data(), std::min<size_t>(fields[i].name.size(), 10));
        d[11] = uint8_t(fields[i].type);
        d[16] = uint8_t(fields[i].length);
        // A character field's length runs over into the decimals byte: 300 is stored as 44 and 1.
        d[17] = uint8_t(fields[i].type == 'C' ? fields[i].length >> 8 : fields[i].decimals);
    }
    b[32 * (fields.size() + 1)] = 0x0D;
    for (const auto& row : rows) {
        b.push_back(' ');
        for (size_t i = 0; i < fields.size(); ++i) {
            // Missing trailing values become blanks, and long ones are cut to the field.
            std::string v = i < row.size() ? row[i] : "";
            v.resize(size_t(fields[i].length), ' ');
            b.insert(b.end(), v.begin(), v.end());
        }
    }
    b.push_back(0x1A);
    write_file(path, b);
}
