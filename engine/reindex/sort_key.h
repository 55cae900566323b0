// Key comparison of the sort: unsigned bytes, eight at a time. The in-memory sort and the
// merge's selection tree compare keys for every item, so this is where the sort spends its
// time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sort_key {

// Key bytes as one number whose order is the bytes' unsigned order: the first byte is the
// most significant. chunk8 takes eight bytes; chunk takes up to eight, a shorter piece
// filled up with zero bytes.
inline uint64_t chunk8(const char* bytes) {
    uint64_t v;
    std::memcpy(&v, bytes, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline uint64_t chunk(const char* bytes, int32_t length) {
    if (length >= 8) return chunk8(bytes);
    uint64_t v = 0;
    for (int32_t i = 0; i < length; ++i)
        v |= uint64_t{static_cast<uint8_t>(bytes[i])} << (56 - 8 * i);
    return v;
}

// The first eight bytes of a key (or all of a shorter one), compared before the rest.
inline uint64_t prefix(const char* key, int32_t key_length) {
    return chunk(key, key_length);
}

// Negative, 0 or positive as the key bytes behind the prefix compare.
inline int compare_rest(const char* a, const char* b, int32_t key_length) {
    for (int32_t at = 8; at < key_length; at += 8) {
        const uint64_t x = chunk(a + at, key_length - at), y = chunk(b + at, key_length - at);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Negative, 0 or positive as key a compares with key b, byte by byte, unsigned.
inline int compare(const char* a, const char* b, int32_t key_length) {
    const uint64_t x = prefix(a, key_length), y = prefix(b, key_length);
    if (x != y) return x < y ? -1 : 1;
    return compare_rest(a, b, key_length);
}

// Whether length bytes at a and b are the same, eight or four at a time (the last piece
// overlapping the others), without a call: the keys compared are mostly short.
inline bool equal(const char* a, const char* b, int32_t length) {
    if (length >= 8) {
        uint64_t x, y;
        int32_t at = 0;
        for (; at + 8 <= length; at += 8) {
            std::memcpy(&x, a + at, 8);
            std::memcpy(&y, b + at, 8);
            if (x != y) return false;
        }
        if (at == length) return true;
        std::memcpy(&x, a + length - 8, 8);
        std::memcpy(&y, b + length - 8, 8);
        return x == y;
    }
    if (length >= 4) {
        uint32_t x, y, u, v;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        std::memcpy(&u, a + length - 4, 4);
        std::memcpy(&v, b + length - 4, 4);
        return x == y && u == v;
    }
    for (int32_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A hash of the key bytes for a table of keys: eight at a time as they lie in memory (the last
// eight overlapping the others where the length is no multiple of eight), in four lanes whose
// multiplies do not wait for each other, mixed at the end so that every byte reaches the low
// bits that choose the slot (keys often differ only in their last bytes).
inline uint64_t hash(const char* key, int32_t key_length) {
    constexpr uint64_t kMul = 0xBF58476D1CE4E5B9ull;
    uint64_t h;
    if (key_length >= 8) {
        const auto word = [key](int32_t at) {
            uint64_t w;
            std::memcpy(&w, key + at, 8);
            return w;
        };
        uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xD6E8FEB86659FD93ull, c = 0xA0761D6478BD642Full,
                 d = 0xE7037ED1A0B428DBull;
        int32_t at = 0;
        for (; at + 32 <= key_length; at += 32) {
            a = (a ^ word(at)) * kMul;
            b = (b ^ word(at + 8)) * kMul;
            c = (c ^ word(at + 16)) * kMul;
            d = (d ^ word(at + 24)) * kMul;
        }
        const int32_t rest = key_length - at;
        if (rest >= 8) a = (a ^ word(at)) * kMul;
        if (rest >= 16) b = (b ^ word(at + 8)) * kMul;
        if (rest >= 24) c = (c ^ word(at + 16)) * kMul;
        if (rest % 8 != 0) d = (d ^ word(key_length - 8)) * kMul;
        h = a + std::rotl(b, 17) + std::rotl(c, 31) + std::rotl(d, 47);
    } else {
        h = 0x9E3779B97F4A7C15ull ^ chunk(key, key_length);
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

}  // namespace sort_key
