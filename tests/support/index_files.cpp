/*
 * Writes an empty index file, checks the shape of an open index and lists its entries, so that a
 * test can compare an index with what a rebuild should give. Listing moves the index's current
 * position.
 */
#include "index_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine_test.h"

void write_empty_ntx(const std::string& path, const std::string& key_expr, int16_t key_length,
                     bool unique, int16_t key_decimals, int16_t signature) {
    const NtxGeometry g = ntx_geometry(key_length);
    NtxHeader h{};
    h.signature = signature;
    h.root = kNtxPageSize;
    h.item_size = g.item_size;
    h.key_length = key_length;
    h.key_decimals = key_decimals;
    h.max_items = g.max_items;
    h.half_page = g.half_page;
    // The structure starts zeroed and the last byte is never written, so a key expression that is
    // too long is cut but still ends in zero.
    std::strncpy(h.key_expr, key_expr.c_str(), sizeof h.key_expr - 1);
    h.unique = unique ? 1 : 0;
    // One page for the header and one for the root leaf.
    std::vector<unsigned char> bytes(2 * size_t(kNtxPageSize), 0);
    ntx_header_encode(h, bytes.data());
    ntx_page_init(bytes.data() + kNtxPageSize, g.max_items, g.item_size);
    write_file(path, bytes);
}

int32_t check_rebuilt(int16_t index, std::string* message) {
    char text[256] = {};
    I4CheckLeaves leaves;
    const int32_t keys = i4check(index, true, text, sizeof text, nullptr, nullptr, &leaves);
    // A valid tree is still refused when its leaves lie at differing depths; the message then
    // lists the number of leaves at each depth.
    if (keys >= 0 && leaves.depths() != 1) {
        int at = std::snprintf(text, sizeof text, "leaves at %d depths:", int(leaves.depths()));
        // snprintf returns the length it wanted, even when it cut the text, so the bound on at
        // keeps the next write inside the buffer.
        for (int32_t d = 1; d <= kNtxMaxDepth && at > 0 && size_t(at) < sizeof text; ++d)
            if (leaves.at_depth[d] != 0)
                at += std::snprintf(text + at, sizeof text - size_t(at), " %d at depth %d",
                                    int(leaves.at_depth[d]), int(d));
        *message = text;
        return -1;
    }
    *message = text;
    return keys;
}

std::vector<std::pair<std::string, int32_t>> index_entries(int16_t index) {
    std::vector<std::pair<std::string, int32_t>> out;
    const size_t length = size_t(i4slot(index)->header.key_length);
    // A nonzero result, as when there is no first key, gives an empty list.
    if (i4top(index) != 0) return out;
    do {
        const uint8_t* e = b4entry(index);
        if (e == nullptr) break;
        // The length is passed explicitly because a key is not null-terminated and may hold zero
        // bytes.
        out.push_back({std::string(reinterpret_cast<const char*>(ntx_entry_key(e)), length),
                       ntx_entry_recno(e)});
    } while (i4skip(index, 1) == 1);
    return out;
}

std::vector<std::pair<std::string, int32_t>> sorted(
    std::vector<std::pair<std::string, int32_t>> e) {
    // Pairs compare by key bytes, then by number: ("A",7), ("B",1), ("A",2) becomes ("A",2),
    // ("A",7), ("B",1).
    std::sort(e.begin(), e.end());
    return e;
}
