// Small NTX files for the index tests: a header for a key expression and key pages laid out
// afresh, written page by page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NtxShape {
    int16_t signature = 6;
    int16_t version = 0;
    int32_t root = 1024;
    int32_t free_list = 0;
    int16_t item_size = 0;
    int16_t key_length = 0;
    int16_t key_decimals = 0;
    int16_t max_items = 0;
    int16_t half_page = 0;
    std::string key_expr;
    int16_t unique = 0;
};

// A header for the expression with the geometry that the rebuild derives for the key length.
NtxShape ntx_shape(const std::string& key_expr, int16_t key_length);

// One entry of a key page; the key is padded with blanks to the key length.
struct NtxEntry {
    int32_t child = 0;
    int32_t recno = 0;
    std::string key;
};

using Page = std::vector<uint8_t>;

Page ntx_header_page(const NtxShape& shape);
// A key page laid out afresh; branch pages give the rightmost child in `rightmost`.
Page ntx_key_page(const NtxShape& shape, const std::vector<NtxEntry>& entries,
                  int32_t rightmost = 0);
// A page as other programs free it: old keys in its slots, the count 0, the offset table whole
// with entry 0 naming slot `slot` (as removals leave it turned round), and the link to the next
// free page in that slot's child field.
Page ntx_other_free_page(const NtxShape& shape, int32_t link, int slot = 3);
// Writes the header page and then the pages at 1024, 2048, ...
void write_ntx(const std::string& path, const NtxShape& shape, const std::vector<Page>& pages);

// A key of the given length: text followed by blanks.
std::string ntx_key(const std::string& text, int16_t key_length);

// A tree of one root over `leaves` leaves of `per_leaf` keys each, keys "K0001"... in order
// (the key after each leaf goes into the root). Leaves lie at 1024, 2048, ..., the root after
// them; shape.root is set. Record numbers equal the key's number.
std::vector<Page> two_level_tree(NtxShape& shape, int leaves, int per_leaf);
// A chain of `depth` branch pages of no keys, each leading through its rightmost child to the
// next, ending in an empty leaf: a path of depth + 1 pages.
std::vector<Page> chain_tree(NtxShape& shape, int depth);

// A tree of `depth` branch pages of one key each, page d (at 1024 * (d + 1)) leading through
// entry 0 to page d + 1 and through entry 1 to a leaf of one key; the last branch page's entry 0
// leads to a leaf too. Keys ascend in index order; shape.root is set to 1024.
std::vector<Page> deep_tree(NtxShape& shape, int depth);

// A DBF file with character fields and rows (each row's values padded to the field's length).
struct DbfField {
    std::string name;
    char type = 'C';
    int length = 10;
    int decimals = 0;
};
void write_dbf(const std::string& path, const std::vector<DbfField>& fields,
               const std::vector<std::vector<std::string>>& rows);
