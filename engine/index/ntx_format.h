// The NTX file format: the header page and the layout of key pages, read and written field by
// field in little-endian order.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/limits.h"
#include "engine/file/little_endian.h"

constexpr int32_t kNtxKeyExprSize = 256;  // the key expression field, NUL-terminated
constexpr int16_t kNtxMaxKeyLength = 338;
constexpr int16_t kNtxSignature = 6;
constexpr int16_t kNtxUniqueSignature = 262;
// What other programs write for indexes this engine does not keep: signature 7 for an index
// built with a FOR condition (its text from byte 282), and 1 in byte 280, behind the header
// image, for one whose keys are kept in descending order.
constexpr int16_t kNtxConditionSignature = 7;
constexpr int32_t kNtxDescendingFlag = kNtxHeaderSize;

// The header image (the first 280 bytes of the header page), decoded.
struct NtxHeader {
    int16_t signature;
    int16_t version;
    int32_t root;
    int32_t free_list;
    int16_t item_size;
    int16_t key_length;
    int16_t key_decimals;
    int16_t max_items;
    int16_t half_page;
    char key_expr[kNtxKeyExprSize + 1];  // one byte more, so that the text always ends in NUL
    int16_t unique;
};

// Whether a key may occur only once: the unique word, or the signature that marks a unique
// index whatever the word says. Asked of the header image wherever uniqueness matters, so that
// it holds after every read of the header from the file, which keeps the word as stored.
constexpr bool ntx_header_unique(const NtxHeader& header) {
    return header.unique != 0 || header.signature == kNtxUniqueSignature;
}

void ntx_header_decode(const uint8_t* bytes, NtxHeader* header);
void ntx_header_encode(const NtxHeader& header, uint8_t* bytes);
// 0 when the header's geometry and signature are usable, else -1 (the first failed check). The
// geometry is usable when its offset table and slots fit one page.
int16_t ntx_header_check(const NtxHeader& header);
// Why a header that other programs write asks for what the engine does not keep (a FOR
// condition, descending keys), as a detail line for the refusal; null when it asks for none.
// bytes holds the length bytes read from offset 0: the header image and, where the file has
// it, the byte behind it.
const char* ntx_header_unsupported(const uint8_t* bytes, int32_t length);
// The geometry that the rebuild derives for a key length: item size, half page, max items.
struct NtxGeometry {
    int16_t item_size;
    int16_t half_page;
    int16_t max_items;
};
constexpr NtxGeometry ntx_geometry(int16_t key_length) {
    int16_t item_size = int16_t(key_length + 8);
    int16_t half_page = int16_t((((kNtxPageSize - 4) / (item_size + 2)) - 1) / 2);
    return {item_size, half_page, int16_t(2 * half_page)};
}
static_assert(ntx_geometry(8).half_page == 27 && ntx_geometry(8).max_items == 54);
static_assert(ntx_geometry(10).half_page == 25 && ntx_geometry(100).half_page == 4);
static_assert(ntx_geometry(330).half_page == 1 && ntx_geometry(331).half_page == 0);

// Key pages. A page holds a count, an offset table of max_items + 1 entries that names the slot
// of each entry, and the entry slots; an entry is a child page (int32), a record number (int32)
// and the key. The accessors never reach outside the 1024 bytes: an offset table entry or a slot
// that would lie outside the page yields null.
inline int16_t ntx_page_count(const uint8_t* page) {
    return static_cast<int16_t>(le_get16(page));
}
inline void ntx_page_set_count(uint8_t* page, int16_t count) {
    le_put16(page, static_cast<uint16_t>(count));
}
// Offset-table entry i, or -1 when i lies outside the page.
inline int16_t ntx_page_offset(const uint8_t* page, int32_t i) {
    if (i < 0 || 2 + 2 * i + 2 > kNtxPageSize) return -1;
    return static_cast<int16_t>(le_get16(page + 2 + 2 * i));
}
inline void ntx_page_set_offset(uint8_t* page, int32_t i, int16_t offset) {
    if (i < 0 || 2 + 2 * i + 2 > kNtxPageSize) return;
    le_put16(page + 2 + 2 * i, static_cast<uint16_t>(offset));
}
// The slot that offset-table entry i names, when item_size bytes of it lie within the page.
inline uint8_t* ntx_page_entry(uint8_t* page, int32_t i, int16_t item_size) {
    int16_t off = ntx_page_offset(page, i);
    if (off < 0 || item_size < kNtxEntryKey || int32_t(off) + item_size > kNtxPageSize)
        return nullptr;
    return page + off;
}
inline const uint8_t* ntx_page_entry(const uint8_t* page, int32_t i, int16_t item_size) {
    return ntx_page_entry(const_cast<uint8_t*>(page), i, item_size);
}
// Lays out an empty page afresh: count 0, offset-table entry i = 2 * max_items + 4 + i * item_size.
void ntx_page_init(uint8_t* page, int16_t max_items, int16_t item_size);

// Free pages. This engine frees a page by writing the link to the next free page (0 at the end)
// over its first four bytes, its count and offset-table entry 0. Other programs set the count to
// 0 and put the link into the child field of the entry that offset-table entry 0 names, leaving
// the offset table whole. The one rule for both: a page whose count is 0 and whose offset table
// names every slot once holds the link in that child field; any other page holds it in bytes
// 0-3. Sound because the other form always has both marks, and where a page freed here has them
// too (its link a multiple of 65536 whose upper half, now entry 0, completes the table),
// ntx_set_free_link writes the link into that child field as well: both readings then agree.
int32_t ntx_free_link(const uint8_t* page, int16_t max_items, int16_t item_size);
void ntx_set_free_link(uint8_t* page, int32_t link, int16_t max_items, int16_t item_size);

inline int32_t ntx_entry_child(const uint8_t* entry) {
    return static_cast<int32_t>(le_get32(entry));
}
inline void ntx_entry_set_child(uint8_t* entry, int32_t child) {
    le_put32(entry, static_cast<uint32_t>(child));
}
inline int32_t ntx_entry_recno(const uint8_t* entry) {
    return static_cast<int32_t>(le_get32(entry + 4));
}
inline void ntx_entry_set_recno(uint8_t* entry, int32_t recno) {
    le_put32(entry + 4, static_cast<uint32_t>(recno));
}
inline uint8_t* ntx_entry_key(uint8_t* entry) {
    return entry + kNtxEntryKey;
}
inline const uint8_t* ntx_entry_key(const uint8_t* entry) {
    return entry + kNtxEntryKey;
}
