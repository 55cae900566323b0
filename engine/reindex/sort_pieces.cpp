// The in-memory sort by key pieces: each item's offset beside its leading key bytes packed
// into one number (of each byte place only the bits that vary in the batch), so that the sort
// works in one array instead of chasing keys all over the storage. The pieces are ordered by a
// radix sort on those numbers, stable, from the items in storage order, so that equal pieces
// stay in storage order; each group of equal pieces is then ordered the same way by the bytes
// after them, down to the end of the key. Where the number holds the whole key with room to spare,
// it carries the item's rank in storage order instead of the offset, 8 bytes an item. The order is
// (key bytes unsigned, offset), the quicksort's.
#include <algorithm>
#include <cstring>

#include "engine/file/platform.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/reindex/sort_key.h"

namespace {

struct Piece {
    uint64_t key;
    SortPos pos;
};

// A function object rather than a function, so that the sort inlines the comparison.
constexpr auto piece_less = [](const Piece& a, const Piece& b) {
    return a.key < b.key || (a.key == b.key && a.pos < b.pos);
};

// Below this many pieces a comparison sort costs less than the radix sort's counting and the
// packing's extra pass.
constexpr int32_t kRadixMinimum = 128;
// How far ahead the loads from the storage are asked for.
constexpr int32_t kPrefetch = 16;

// What a sort by pieces works with: the radix sort's second array (room pieces, serving one
// group at a time); distinct asks it to count the distinct keys.
struct Work {
    const char* storage;
    int32_t key_length;
    Piece* room;
    int32_t room_size;
    bool distinct;
};

// Loads the eight key bytes from at into pieces[0, n); true when the pieces are already in key
// order.
bool load(const Work& w, Piece* pieces, int32_t n, int32_t at) {
    const char* const storage = w.storage + at;
    const int32_t length = w.key_length - at;
    bool in_order = true;
    uint64_t previous = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i + kPrefetch < n) __builtin_prefetch(storage + pieces[i + kPrefetch].pos);
        const uint64_t key = sort_key::chunk(storage + pieces[i].pos, length);
        pieces[i].key = key;
        in_order = in_order && key >= previous;
        previous = key;
    }
    return in_order;
}

// Whether the items of pieces[0, n) have equal key bytes from at to the end of the key.
bool rest_equal(const Work& w, const Piece* pieces, int32_t n, int32_t at) {
    const char* const storage = w.storage + at;
    const int32_t length = w.key_length - at;
    const char* const first = storage + pieces[0].pos;
    for (int32_t i = 1; i < n; ++i) {
        if (i + kPrefetch < n) __builtin_prefetch(storage + pieces[i + kPrefetch].pos);
        if (!sort_key::equal(first, storage + pieces[i].pos, length)) return false;
    }
    return true;
}

int32_t sort_group_packed(const Work& w, Piece* pieces, int32_t n, int32_t at);

// Orders pieces[0, n), which are in storage order and whose keys agree before byte at, by the
// bytes from at on: where the room holds them and they are not few, by the varying bits of
// those bytes packed, as a batch is (sort_group_packed); else by the eight bytes from at
// compared, then each group that agrees on them by the bytes after them. Asked to, counts the
// distinct keys among them (0 otherwise).
int32_t sort_group(const Work& w, Piece* pieces, int32_t n, int32_t at) {
    if (n >= kRadixMinimum && n <= w.room_size) return sort_group_packed(w, pieces, n, at);
    if (!load(w, pieces, n, at)) std::sort(pieces, pieces + n, piece_less);
    const int32_t next = at + 8;
    if (next >= w.key_length) {
        if (!w.distinct) return 0;
        // These pieces hold the rest of the keys: each new piece is a new key.
        int32_t keys = n > 0 ? 1 : 0;
        for (int32_t i = 1; i < n; ++i)
            keys += pieces[i].key != pieces[i - 1].key;
        return keys;
    }
    int32_t keys = 0;
    for (int32_t first = 0; first < n;) {
        int32_t end = first + 1;
        while (end < n && pieces[end].key == pieces[first].key)
            ++end;
        const int32_t size = end - first;
        // Items that agree to the end of the key stay in storage order.
        if (size > 1 && !rest_equal(w, pieces + first, size, next))
            keys += sort_group(w, pieces + first, size, next);
        else
            ++keys;
        first = end;
    }
    return keys;
}

// The leading key bytes (up to 16) as two numbers in the order of the bytes, as chunk
// gives them: bytes 0 to 7 in first, 8 to 15 in second, zero beyond the key.
inline void two_words(const char* key, int32_t key_length, uint64_t& first, uint64_t& second) {
    if (key_length < 8) {
        first = sort_key::chunk(key, key_length);
        second = 0;
    } else {
        first = sort_key::chunk8(key);
        // Bytes 8 to the end of a shorter key, taken with the eight bytes before its end.
        second = key_length >= 16 ? sort_key::chunk8(key + 8)
                 : key_length > 8
                     ? sort_key::chunk8(key + key_length - 8) << (8 * (16 - key_length))
                     : 0;
    }
}

// The leading key bytes of a batch packed into one number of at most 64 bits, in the bytes'
// order: of each byte place only the span of bits that vary in the batch, since the bits
// above and below it are the same in every key. Keys of digits or letters take a few bits a
// byte, so that a key of up to 16 bytes often fits in whole.
struct Packing {
    struct Field {
        uint8_t word;   // 0 for bytes 0 to 7, 1 for bytes 8 to 15
        uint8_t shift;  // right shift of that word that brings the span to bit 0
        uint8_t width;  // bits of the span
    };
    Field field[16];
    int32_t fields = 0;
    int32_t bits = 0;
    int32_t covered = 0;  // the byte places [0, covered) are decided by the number
};

// Varying bits of the first eight key bytes from which they are taken whole.
constexpr int kWholeWord = 57;

// The packing of the keys at position(0) to position(n - 1), in any order.
template <class Position>
Packing plan_packing(const Work& w, int32_t n, Position position) {
    uint64_t all_and[2] = {~uint64_t{0}, ~uint64_t{0}}, any_or[2] = {0, 0};
    for (int32_t i = 0; i < n; ++i) {
        uint64_t a, b;
        // The items may lie apart (a range of leading bytes takes some of them): asked for
        // ahead, as the loads of the pieces are.
        if (i + kPrefetch < n) __builtin_prefetch(w.storage + position(i + kPrefetch));
        two_words(w.storage + position(i), w.key_length, a, b);
        all_and[0] &= a;
        any_or[0] |= a;
        all_and[1] &= b;
        any_or[1] |= b;
        // Once all but a few bits of the first eight bytes vary, packing them would save too
        // few bits for another byte: they are taken whole (keys of any bytes tell within a few
        // items), the rest need not be read, and counts as varying.
        if ((i & 15) == 15 && __builtin_popcountll(all_and[0] ^ any_or[0]) >= kWholeWord) {
            all_and[0] = all_and[1] = 0;
            any_or[0] = any_or[1] = ~uint64_t{0};
            break;
        }
    }
    Packing p;
    const int32_t places = std::min<int32_t>(16, w.key_length);
    for (; p.covered < places; ++p.covered) {
        const int32_t word = p.covered / 8, shift = 56 - 8 * (p.covered % 8);
        const auto vary = static_cast<uint32_t>(((all_and[word] ^ any_or[word]) >> shift) & 0xFF);
        if (vary == 0) continue;
        const int32_t low = __builtin_ctz(vary), width = 32 - __builtin_clz(vary) - low;
        if (p.bits + width > 64) break;
        p.field[p.fields++] = {static_cast<uint8_t>(word), static_cast<uint8_t>(shift + low),
                               static_cast<uint8_t>(width)};
        p.bits += width;
    }
    return p;
}

inline uint64_t pack(const Packing& p, const char* key, int32_t key_length) {
    uint64_t words[2];
    two_words(key, key_length, words[0], words[1]);
    uint64_t x = 0;
    for (int32_t f = 0; f < p.fields; ++f) {
        const Packing::Field& field = p.field[f];
        // Two shifts, since a span of 64 bits fills the number at once.
        x = (x << (field.width - 1) << 1) |
            ((words[field.word] >> field.shift) & (~uint64_t{0} >> (64 - field.width)));
    }
    return x;
}

// The packed number's digits for the radix sort: 11 bits each, fewer passes than bytes would
// take, unless the number has more than five such digits' bits (keys of any bytes), where the
// scattering of the passes over fewer slots pays for their number.
constexpr int32_t kDigitBits = 11;
constexpr int32_t kMostDigits = 8;
struct DigitCounts {
    uint32_t count[kMostDigits][1 << kDigitBits];
};

// The digits' count and width for a packed number of bits bits.
inline void plan_digits(int32_t bits, int32_t& digits, int32_t& width) {
    digits = (bits + kDigitBits - 1) / kDigitBits;
    width = kDigitBits;
    if (digits > 5) {
        digits = (bits + 7) / 8;
        width = 8;
    }
}

// Orders a[0, n) stably by the number key gives (pieces, or numbers themselves) through
// b[0, n): digits of width bits above the lowest shift bits, the least significant first, each
// one where the numbers differ. Returns the array that holds the result.
template <class T, class Key>
T* digit_sort(T* a, T* b, int32_t n, const DigitCounts& counts, int32_t digits, int32_t width,
              int32_t shift, Key key) {
    const uint64_t mask = (uint64_t{1} << width) - 1;
    for (int32_t d = 0; d < digits; ++d, shift += width) {
        const uint32_t* count = counts.count[d];
        if (count[(key(a[0]) >> shift) & mask] == static_cast<uint32_t>(n)) continue;
        uint32_t next[1 << kDigitBits];
        uint32_t sum = 0;
        for (uint64_t v = 0; v <= mask; ++v) {
            next[v] = sum;
            sum += count[v];
        }
        for (int32_t i = 0; i < n; ++i)
            b[next[(key(a[i]) >> shift) & mask]++] = a[i];
        std::swap(a, b);
    }
    return a;
}

// Sets each piece's key to its packed number (counting the digits when asked); true when the
// pieces are already in key order.
template <bool count, bool whole_word>
bool pack_all(const Work& w, const Packing& p, Piece* pieces, int32_t n, DigitCounts* counts,
              int32_t digits, int32_t width) {
    const uint64_t mask = (uint64_t{1} << width) - 1;
    bool in_order = true;
    uint64_t previous = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i + kPrefetch < n) __builtin_prefetch(w.storage + pieces[i + kPrefetch].pos);
        const char* const key = w.storage + pieces[i].pos;
        const uint64_t packed = whole_word ? sort_key::chunk8(key) : pack(p, key, w.key_length);
        pieces[i].key = packed;
        in_order = in_order && packed >= previous;
        previous = packed;
        if constexpr (count) {
            for (int32_t d = 0; d < digits; ++d)
                ++counts->count[d][(packed >> (d * width)) & mask];
        }
    }
    return in_order;
}

// Orders pieces[0, n), which are in storage order, by their whole keys: first by the leading
// bytes packed into one number (by a radix sort where the room holds them all), then each group
// that agrees on it by the bytes after them. Returns the array that holds the result, pieces or
// the room; the distinct keys as sort_group, in keys.
// The packing where the caller has it already, else null.
Piece* sort_packed(const Work& w, Piece* pieces, int32_t n, int32_t& keys,
                   const Packing* planned = nullptr) {
    const Packing p = planned != nullptr
                          ? *planned
                          : plan_packing(w, n, [pieces](int32_t i) { return pieces[i].pos; });
    const bool radix = n <= w.room_size;
    int32_t digits, width;
    plan_digits(p.bits, digits, width);
    // Keys whose first eight bytes vary in every bit: the number is those bytes.
    bool whole_word = p.fields == 8 && p.bits == 64;
    for (int32_t f = 0; whole_word && f < p.fields; ++f)
        whole_word = p.field[f].word == 0;
    DigitCounts counts;
    if (radix) std::memset(counts.count, 0, sizeof(uint32_t) * size_t(digits) << kDigitBits);
    const bool in_order =
        radix ? (whole_word ? pack_all<true, true>(w, p, pieces, n, &counts, digits, width)
                            : pack_all<true, false>(w, p, pieces, n, &counts, digits, width))
              : (whole_word ? pack_all<false, true>(w, p, pieces, n, nullptr, digits, width)
                            : pack_all<false, false>(w, p, pieces, n, nullptr, digits, width));
    Piece* sorted = pieces;
    if (!in_order) {
        if (radix)
            sorted = digit_sort(pieces, w.room, n, counts, digits, width, 0,
                                [](const Piece& x) { return x.key; });
        else
            std::sort(pieces, pieces + n, piece_less);
    }
    if (p.covered >= w.key_length) {
        keys = 0;
        if (w.distinct) {
            keys = n > 0 ? 1 : 0;
            for (int32_t i = 1; i < n; ++i)
                keys += sorted[i].key != sorted[i - 1].key;
        }
        return sorted;
    }
    // The groups use the room: the result goes back to pieces first.
    if (sorted != pieces) std::memcpy(pieces, sorted, sizeof(Piece) * size_t(n));
    keys = 0;
    for (int32_t first = 0; first < n;) {
        int32_t end = first + 1;
        while (end < n && pieces[end].key == pieces[first].key)
            ++end;
        const int32_t size = end - first;
        if (size > 1 && !rest_equal(w, pieces + first, size, p.covered))
            keys += sort_group(w, pieces + first, size, p.covered);
        else
            ++keys;
        first = end;
    }
    return pieces;
}

// Sorts pointers[0, n) by the pieces; the distinct keys among them when asked, as sort_group.
// Where the packed number holds the whole key and leaves room beside it for each item's rank in
// storage order, sorts the items at position(0) to position(n - 1), which are in storage order,
// by those numbers alone: 8 bytes an item where a piece takes 16, so that half the memory is
// touched and moved. words holds 2n numbers. Returns the sorted numbers (in words), each item's
// rank in its lowest rank_bits bits; null where the keys do not fit so.
template <class Position>
const uint64_t* sort_compact(const Work& w, int32_t n, const Packing& p, uint64_t* words,
                             Position position, int32_t& rank_bits, int32_t& keys) {
    rank_bits = 32 - __builtin_clz(static_cast<uint32_t>(n - 1) | 1);
    if (n < 2 || p.covered < w.key_length || p.bits + rank_bits > 64) return nullptr;
    int32_t digits, width;
    plan_digits(p.bits, digits, width);
    const uint64_t mask = (uint64_t{1} << width) - 1;
    DigitCounts counts;
    std::memset(counts.count, 0, sizeof(uint32_t) * size_t(digits) << kDigitBits);
    uint64_t* const numbers = words;
    bool in_order = true;
    uint64_t previous = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i + kPrefetch < n) __builtin_prefetch(w.storage + position(i + kPrefetch));
        const uint64_t packed = pack(p, w.storage + position(i), w.key_length);
        // Two shifts, since the key may take all 64 bits where one item has no rank bits.
        const uint64_t x = packed << (rank_bits - 1) << 1 | static_cast<uint64_t>(i);
        numbers[i] = x;
        in_order = in_order && x >= previous;
        previous = x;
        for (int32_t d = 0; d < digits; ++d)
            ++counts.count[d][(packed >> (d * width)) & mask];
    }
    const uint64_t* sorted = numbers;
    if (!in_order)
        sorted = digit_sort(numbers, words + n, n, counts, digits, width, rank_bits,
                            [](uint64_t x) { return x; });
    const uint64_t rank_mask = (uint64_t{1} << rank_bits) - 1;
    keys = 0;
    if (w.distinct) {
        keys = 1;
        for (int32_t i = 1; i < n; ++i)
            keys += (sorted[i] ^ sorted[i - 1]) > rank_mask;
    }
    return sorted;
}

// sort_group for a group the room holds: by the varying bits of the key bytes from at packed
// into one number, as a whole batch is, so that the bytes that agree in the group cost nothing.
int32_t sort_group_packed(const Work& w, Piece* pieces, int32_t n, int32_t at) {
    // The keys as seen from byte at on: the same items, the key's earlier bytes left out.
    Work from = w;
    from.storage += at;
    from.key_length -= at;
    const auto position = [pieces](int32_t i) { return pieces[i].pos; };
    const Packing plan = plan_packing(from, n, position);
    int32_t keys = 0, rank_bits = 0;
    auto* const words = reinterpret_cast<uint64_t*>(w.room);
    const uint64_t* const sorted = sort_compact(from, n, plan, words, position, rank_bits, keys);
    if (sorted != nullptr) {
        // The positions by rank, in the half of the room that the result is not in.
        auto* const positions = reinterpret_cast<SortPos*>(sorted == words ? words + n : words);
        for (int32_t i = 0; i < n; ++i)
            positions[i] = pieces[i].pos;
        const uint64_t rank_mask = (uint64_t{1} << rank_bits) - 1;
        for (int32_t i = 0; i < n; ++i)
            pieces[i].pos = positions[sorted[i] & rank_mask];
        return keys;
    }
    const Piece* const result = sort_packed(from, pieces, n, keys, &plan);
    if (result != pieces) std::memcpy(pieces, result, sizeof(Piece) * size_t(n));
    return keys;
}

int32_t sort_block(const Work& w, SortPos* pointers, int32_t n, Piece* pieces) {
    bool in_storage_order = true;
    for (int32_t i = 1; i < n; ++i)
        in_storage_order = in_storage_order && pointers[i] > pointers[i - 1];
    int32_t keys = 0;
    Packing plan;
    const Packing* planned = nullptr;
    if (in_storage_order && n >= 2) {
        plan = plan_packing(w, n, [pointers](int32_t i) { return pointers[i]; });
        planned = &plan;
        // The pieces' memory holds the 2n numbers.
        auto* const words = reinterpret_cast<uint64_t*>(pieces);
        int32_t rank_bits = 0;
        const uint64_t* const sorted = sort_compact(
            w, n, plan, words, [pointers](int32_t i) { return pointers[i]; }, rank_bits, keys);
        if (sorted != nullptr) {
            // The positions by rank, in the half of the memory that the result is not in.
            auto* const positions = reinterpret_cast<SortPos*>(sorted == words ? words + n : words);
            std::memcpy(positions, pointers, sizeof(SortPos) * size_t(n));
            const uint64_t rank_mask = (uint64_t{1} << rank_bits) - 1;
            for (int32_t i = 0; i < n; ++i)
                pointers[i] = positions[sorted[i] & rank_mask];
            return keys;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        pieces[i].pos = pointers[i];
    if (!in_storage_order)
        std::sort(pieces, pieces + n, [](const Piece& a, const Piece& b) { return a.pos < b.pos; });
    const Piece* const sorted = sort_packed(w, pieces, n, keys, planned);
    for (int32_t i = 0; i < n; ++i)
        pointers[i] = sorted[i].pos;
    return keys;
}

// Item a of pointers before item b: a smaller key (its first piece given), or an equal key
// at an earlier place in storage.
inline bool item_before(const char* storage, int32_t key_length, uint64_t piece_a, uint64_t piece_b,
                        SortPos a, SortPos b) {
    if (piece_a != piece_b) return piece_a < piece_b;
    const int r = sort_key::compare_rest(storage + a, storage + b, key_length);
    return r < 0 || (r == 0 && a < b);
}

// Merges the sorted blocks of pointers[0, n) into merged.
void merge_blocks(const char* storage, const SortPos* pointers, int32_t n, int32_t key_length,
                  int32_t block, int32_t blocks, SortPos* merged) {
    int32_t next[kSortPieceBlocks], end[kSortPieceBlocks];
    uint64_t head[kSortPieceBlocks];
    for (int32_t b = 0; b < blocks; ++b) {
        next[b] = b * block;
        end[b] = b + 1 < blocks ? next[b] + block : n;
        head[b] = sort_key::prefix(storage + pointers[next[b]], key_length);
    }
    for (int32_t out = 0; out < n; ++out) {
        int32_t best = -1;
        for (int32_t b = 0; b < blocks; ++b) {
            if (next[b] == end[b]) continue;
            if (best < 0 || item_before(storage, key_length, head[b], head[best], pointers[next[b]],
                                        pointers[next[best]]))
                best = b;
        }
        merged[out] = pointers[next[best]++];
        if (next[best] < end[best])
            head[best] = sort_key::prefix(storage + pointers[next[best]], key_length);
    }
}

// Sorts a batch whose items lie one behind the other in storage order, too large for the
// radix sort's two arrays in one block's memory: in ranges of the leading bytes where the keys
// differ, each range (at most cap items) collected from the storage in order, sorted by pieces
// on its own and written straight into the pointers. The leading bytes count by their rank
// among the values found at their place, as many of them (up to four) as keep the values within
// 65536: keys whose leading bytes take few values (digits, letters) still spread over many
// ranges. False, nothing changed, where the items lie otherwise, their keys agree on the first
// eight bytes, one value of the leading bytes has more than cap items, or the memory cannot be
// had.
// The values of the leading bytes that sort_ranges counts its items by.
constexpr int32_t kRangeValues = 65536;

// The memory of sort_ranges: a range's pieces (one spare), the radix sort's second array, and
// the items per value of the leading bytes.
size_t ranges_bytes(int32_t cap) {
    return sizeof(Piece) * (2 * size_t(cap) + 1) + sizeof(uint32_t) * kRangeValues;
}

bool sort_ranges(SortPos* pointers, int32_t n, int32_t key_length, int32_t cap) {
    if (n < 2 || pointers[1] <= pointers[0]) return false;
    const SortPos base = pointers[0], stride = pointers[1] - pointers[0];
    for (int32_t i = 2; i < n; ++i)
        if (pointers[i] != pointers[i - 1] + stride) return false;
    const char* const storage = sort_state.storage;
    const uint64_t first = sort_key::prefix(storage + base, key_length);
    uint64_t differ = 0;
    for (int32_t i = 1; i < n; ++i)
        differ |= sort_key::prefix(storage + base + SortPos(i) * stride, key_length) ^ first;
    if (differ == 0) return false;
    // The first byte where keys differ lies within the key, since prefix fills with zeros.
    const int32_t place = __builtin_clzll(differ) / 8;
    constexpr int32_t kValues = kRangeValues;
    constexpr int32_t kMostBytes = 4;
    const int32_t places = std::min(kMostBytes, key_length - place);
    const char* const from = storage + base;
    uint64_t seen[kMostBytes][4] = {};
    for (int32_t i = 0; i < n; ++i) {
        const char* const key = from + SortPos(i) * stride + place;
        for (int32_t b = 0; b < places; ++b) {
            const uint8_t v = static_cast<uint8_t>(key[b]);
            seen[b][v >> 6] |= uint64_t{1} << (v & 63);
        }
    }
    uint32_t rank[kMostBytes][256];
    uint8_t value_of[kMostBytes][256];  // the byte value of each rank
    uint32_t radix[kMostBytes];
    int32_t bytes = 0;
    uint32_t values = 1;
    for (int32_t b = 0; b < places; ++b) {
        uint32_t found = 0;
        for (int v = 0; v < 256; ++v) {
            rank[b][v] = found;
            const uint32_t here = (seen[b][v >> 6] >> (v & 63)) & 1;
            if (here) value_of[b][found] = static_cast<uint8_t>(v);
            found += here;
        }
        if (values * found > uint32_t(kValues)) break;
        radix[b] = found;
        values *= found;
        bytes = b + 1;
    }
    const auto window = [&rank, &radix, place, bytes](const char* key) {
        uint32_t w = 0;
        for (int32_t b = 0; b < bytes; ++b)
            w = w * radix[b] + rank[b][static_cast<uint8_t>(key[place + b])];
        return w;
    };
    // The key bytes from place on as one number, and the smallest such number whose window is
    // w: a range of windows is a range of these numbers, tested with one load an item.
    const int32_t rest = std::min(8, key_length - place);
    const auto number = [place, rest](const char* key) {
        return sort_key::chunk(key + place, rest);
    };
    const auto lowest = [&value_of, &radix, bytes](uint32_t w) {
        uint64_t c = 0;
        for (int32_t b = bytes - 1; b >= 0; --b) {
            c |= uint64_t{value_of[b][w % radix[b]]} << (56 - 8 * b);
            w /= radix[b];
        }
        return c;
    };
    // The range's pieces (one spare, written and left behind by the collecting), the radix
    // sort's second array, and the items per value of the two bytes.
    void* memory = s4order_memory(ranges_bytes(cap));
    if (memory == nullptr) return false;
    Piece* const pieces = static_cast<Piece*>(memory);
    auto* const count = reinterpret_cast<uint32_t*>(pieces + 2 * cap + 1);
    for (int32_t i = 0; i < n; ++i)
        ++count[window(from + SortPos(i) * stride)];
    for (int32_t v = 0; v < kValues; ++v) {
        if (count[v] > uint32_t(cap)) {
            s4order_give(memory);
            return false;
        }
    }
    const Work w{storage, key_length, pieces + cap + 1, cap, sort_state.counting};
    int32_t out = 0, keys = 0;
    for (uint32_t low = 0; low < kValues;) {
        uint32_t high = low;
        int64_t items = 0;
        while (high < kValues && items + count[high] <= cap)
            items += count[high++];
        if (items > 0) {
            const uint64_t first_number = lowest(low);
            int32_t c = 0;
            if (high >= values) {
                for (int32_t i = 0; i < n; ++i) {
                    const SortPos pos = base + SortPos(i) * stride;
                    pieces[c].pos = pos;
                    c += number(storage + pos) >= first_number;
                }
            } else {
                const uint64_t span = lowest(high) - first_number;
                for (int32_t i = 0; i < n; ++i) {
                    const SortPos pos = base + SortPos(i) * stride;
                    pieces[c].pos = pos;
                    c += number(storage + pos) - first_number < span;
                }
            }
            // The ranges share no key: their distinct keys add up.
            int32_t range_keys = 0;
            const auto position = [pieces](int32_t i) { return pieces[i].pos; };
            const Packing plan = plan_packing(w, c, position);
            // The room holds the 2c numbers of the compact way.
            int32_t rank_bits = 0;
            const uint64_t* const numbers = sort_compact(
                w, c, plan, reinterpret_cast<uint64_t*>(w.room), position, rank_bits, range_keys);
            if (numbers != nullptr) {
                const uint64_t rank_mask = (uint64_t{1} << rank_bits) - 1;
                for (int32_t j = 0; j < c; ++j)
                    pointers[out + j] = pieces[numbers[j] & rank_mask].pos;
            } else {
                const Piece* const sorted = sort_packed(w, pieces, c, range_keys, &plan);
                for (int32_t j = 0; j < c; ++j)
                    pointers[out + j] = sorted[j].pos;
            }
            keys += range_keys;
            out += c;
            if (sort_state.progress != nullptr) u4progress(*sort_state.progress, out);
        }
        low = high;
    }
    s4order_give(memory);
    if (w.distinct) sort_state.sorted_distinct = keys;
    return true;
}

}  // namespace

size_t s4piece_bytes(int32_t n) {
    // As s4piece_sort asks with the usual block: the ranges' way past half a block, else the
    // pieces and the radix sort's second array for the whole batch.
    if (2 * int64_t{n} > kSortPieceBlock) return ranges_bytes(kSortPieceBlock / 2);
    return sizeof(Piece) * 2 * size_t(std::max(n, int32_t{0}));
}

bool s4piece_sort(SortPos* pointers, int32_t n, int16_t key_length, int32_t block, int32_t room) {
    if (2 * int64_t{n} > block && sort_ranges(pointers, n, key_length, block / 2)) return true;
    const int32_t blocks = n <= block ? 1 : (n - 1) / block + 1;
    // Several blocks are merged into the pieces' memory, which holds four offsets per piece.
    if (blocks > kSortPieceBlocks) return false;
    const int32_t size = blocks == 1 ? n : block;
    // The radix sort's second array: for the whole batch where both fit in one block's
    // memory, else for groups of up to room pieces.
    int32_t room_size = 2 * int64_t{size} <= block ? size : std::min(size, room);
    void* memory = s4order_memory(sizeof(Piece) * (static_cast<size_t>(size) + size_t(room_size)));
    if (memory == nullptr) {
        room_size = 0;
        memory = s4order_memory(sizeof(Piece) * static_cast<size_t>(size));
    }
    if (memory == nullptr) return false;
    Piece* const pieces = static_cast<Piece*>(memory);
    Work w{sort_state.storage, key_length, room_size > 0 ? pieces + size : nullptr, room_size,
           sort_state.counting && blocks == 1};
    for (int32_t first = 0; first < n; first += block) {
        const int32_t keys = sort_block(w, pointers + first, std::min(block, n - first), pieces);
        // Merged blocks may share keys: then the count is left to the caller.
        if (w.distinct) sort_state.sorted_distinct = keys;
        // The blocks' merge is the last part of the work, as long as one block.
        if (sort_state.progress != nullptr)
            u4progress(*sort_state.progress, int64_t{n} * (first + block) / (int64_t{n} + block));
    }
    if (blocks > 1) {
        auto* merged = static_cast<SortPos*>(memory);
        merge_blocks(w.storage, pointers, n, key_length, block, blocks, merged);
        std::memcpy(pointers, merged, sizeof(SortPos) * static_cast<size_t>(n));
    }
    s4order_give(memory);
    return true;
}
