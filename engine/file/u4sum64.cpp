// A fast 64-bit checksum: four lanes of multiply and rotate over 8-byte words, mixed at the
// end. It tells a staged chunk that landed whole from one torn by a stop at several GB/s, where
// the table-driven CRC-32 would cost as much as the sync it spares.
#include <bit>
#include <cstring>

#include "engine/file/file.h"

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

uint64_t rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

uint64_t word_at(const uint8_t* p) {
    // Read as little-endian on every host, so that a journal moved between machines checks.
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

uint64_t lane(uint64_t acc, uint64_t word) {
    return rotl(acc + word * kPrime2, 31) * kPrime1;
}

}  // namespace

uint64_t u4sum64(uint64_t seed, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t a0 = seed + kPrime1 + kPrime2, a1 = seed + kPrime2, a2 = seed, a3 = seed - kPrime1;
    const size_t length = size;
    while (size >= 32) {
        a0 = lane(a0, word_at(p));
        a1 = lane(a1, word_at(p + 8));
        a2 = lane(a2, word_at(p + 16));
        a3 = lane(a3, word_at(p + 24));
        p += 32;
        size -= 32;
    }
    uint64_t h = rotl(a0, 1) + rotl(a1, 7) + rotl(a2, 12) + rotl(a3, 18) + uint64_t(length);
    while (size >= 8) {
        h = rotl(h ^ lane(0, word_at(p)), 27) * kPrime1 + kPrime3;
        p += 8;
        size -= 8;
    }
    while (size > 0) {
        h = rotl(h ^ (*p++ * kPrime3), 11) * kPrime1;
        --size;
    }
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    return h ^ (h >> 32);
}
