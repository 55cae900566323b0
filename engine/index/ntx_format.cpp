// The NTX header image and fresh key pages.
#include "engine/index/ntx_format.h"

#include <cstring>

void ntx_header_decode(const uint8_t* b, NtxHeader* h) {
    h->signature = int16_t(le_get16(b + 0));
    h->version = int16_t(le_get16(b + 2));
    h->root = int32_t(le_get32(b + 4));
    h->free_list = int32_t(le_get32(b + 8));
    h->item_size = int16_t(le_get16(b + 12));
    h->key_length = int16_t(le_get16(b + 14));
    h->key_decimals = int16_t(le_get16(b + 16));
    h->max_items = int16_t(le_get16(b + 18));
    h->half_page = int16_t(le_get16(b + 20));
    std::memcpy(h->key_expr, b + 22, kNtxKeyExprSize);
    h->key_expr[kNtxKeyExprSize] = '\0';  // a file may fill the field without a terminator
    h->unique = int16_t(le_get16(b + 278));
}

void ntx_header_encode(const NtxHeader& h, uint8_t* b) {
    le_put16(b + 0, uint16_t(h.signature));
    le_put16(b + 2, uint16_t(h.version));
    le_put32(b + 4, uint32_t(h.root));
    le_put32(b + 8, uint32_t(h.free_list));
    le_put16(b + 12, uint16_t(h.item_size));
    le_put16(b + 14, uint16_t(h.key_length));
    le_put16(b + 16, uint16_t(h.key_decimals));
    le_put16(b + 18, uint16_t(h.max_items));
    le_put16(b + 20, uint16_t(h.half_page));
    std::memcpy(b + 22, h.key_expr, kNtxKeyExprSize);
    le_put16(b + 278, uint16_t(h.unique));
}

int16_t ntx_header_check(const NtxHeader& h) {
    if (h.key_length > kNtxMaxKeyLength) return -1;
    if (h.key_length <= 0) return -1;
    if (2 * h.half_page != h.max_items) return -1;
    if (h.half_page <= 0) return -1;
    if (h.key_length + 8 != h.item_size) return -1;
    if (h.signature != kNtxSignature && h.signature != kNtxUniqueSignature) return -1;
    // The offset table and every slot must fit one page, or entries would lie outside it.
    if (2 * int32_t(h.max_items) + 4 + (int32_t(h.max_items) + 1) * h.item_size > kNtxPageSize)
        return -1;
    return 0;
}

const char* ntx_header_unsupported(const uint8_t* bytes, int32_t length) {
    if (length >= 2 && int16_t(le_get16(bytes)) == kNtxConditionSignature)
        return "an index with a FOR condition is not supported";
    // The rebuild writes the byte as 0, which would turn the keys' order round unseen.
    if (length > kNtxDescendingFlag && bytes[kNtxDescendingFlag] == 1)
        return "a descending index is not supported";
    return nullptr;
}

namespace {

// The child field that the other programs' free pages link through: that of the entry that
// offset-table entry 0 names, when the page's count is 0 and its offset table names every slot
// of the page once; else null.
const uint8_t* free_link_field(const uint8_t* page, int16_t max_items, int16_t item_size) {
    if (ntx_page_count(page) != 0 || max_items <= 0 || item_size <= kNtxEntryKey) return nullptr;
    const int32_t base = 2 * int32_t(max_items) + 4;
    if (base + (int32_t(max_items) + 1) * item_size > kNtxPageSize) return nullptr;
    bool named[kNtxPageSize / (kNtxEntryKey + 1) + 1] = {};
    for (int32_t i = 0; i <= max_items; ++i) {
        const int32_t off = ntx_page_offset(page, i) - base;
        if (off < 0 || off % item_size != 0 || off / item_size > max_items) return nullptr;
        if (named[off / item_size]) return nullptr;
        named[off / item_size] = true;
    }
    return page + ntx_page_offset(page, 0);
}

}  // namespace

int32_t ntx_free_link(const uint8_t* page, int16_t max_items, int16_t item_size) {
    const uint8_t* field = free_link_field(page, max_items, item_size);
    return int32_t(le_get32(field != nullptr ? field : page));
}

void ntx_set_free_link(uint8_t* page, int32_t link, int16_t max_items, int16_t item_size) {
    le_put32(page, uint32_t(link));
    if (const uint8_t* field = free_link_field(page, max_items, item_size))
        le_put32(page + (field - page), uint32_t(link));
}

void ntx_page_init(uint8_t* page, int16_t max_items, int16_t item_size) {
    std::memset(page, 0, kNtxPageSize);
    for (int32_t i = 0; i <= max_items; ++i)
        ntx_page_set_offset(page, i, int16_t(2 * max_items + 4 + i * item_size));
}
