// The pack journal's header and progress slots, field by field.
#include "engine/table/journal_format.h"

#include <algorithm>
#include <cstring>

#include "engine/file/file.h"

namespace {

// Turns the journal's header and progress slots into 512-byte sectors and back, and works out
// where the parts lie. Each encoder zeroes its sector, writes the magic and fields at fixed
// offsets and seals it last. Each decoder makes its checks before it touches its output, so a
// false return leaves the caller's struct as it was.
constexpr char kHeaderMagic[8] = {'D', 'B', 'F', 'P', 'A', 'C', 'K', 'J'};
constexpr char kSlotMagic[4] = {'P', 'K', 'J', 'S'};
constexpr int32_t kCrcAt = kPkjSector - 4;

// Rounds up to a multiple of 512: 0 stays 0, 1 gives 512, 513 gives 1024.
int64_t whole_sectors(int64_t bytes) {
    return (bytes + kPkjSector - 1) / kPkjSector * kPkjSector;
}

void put64(uint8_t* p, int64_t v) {
    le_put32(p, static_cast<uint32_t>(v));
    le_put32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

int64_t get64(const uint8_t* p) {
    // Both halves are widened first, since shifting a 32-bit value by 32 is undefined.
    return static_cast<int64_t>(uint64_t(le_get32(p)) | uint64_t(le_get32(p + 4)) << 32);
}

// Must follow the last field: the CRC covers the zero filler too, and a byte changed afterwards
// makes sealed fail.
void seal(uint8_t* sector) {
    le_put32(sector + kCrcAt, u4crc32(0, sector, kCrcAt));
}

bool sealed(const uint8_t* sector) {
    return le_get32(sector + kCrcAt) == u4crc32(0, sector, kCrcAt);
}

}  // namespace

// Needs stage_records, record_length and index_bytes filled in. With 10 records of 100 bytes to a
// stage and 600 index bytes, stage_bytes is 1024, the slots lie at 1536 and 3072, and the length
// is 4608.
PkjLayout pkj_layout(const PkjHeader& h) {
    PkjLayout l{};
    l.stage_bytes = whole_sectors(int64_t(h.stage_records) * h.record_length);
    l.slot_at[0] = kPkjSector + whole_sectors(h.index_bytes);
    l.slot_at[1] = l.slot_at[0] + kPkjSector + l.stage_bytes;
    l.length = l.slot_at[1] + kPkjSector + l.stage_bytes;
    return l;
}

void pkj_header_encode(const PkjHeader& h, uint8_t* s) {
    std::memset(s, 0, kPkjSector);
    std::memcpy(s, kHeaderMagic, sizeof kHeaderMagic);
    le_put32(s + 8, uint32_t(h.version));
    le_put32(s + 12, uint32_t(h.header_length));
    le_put32(s + 16, uint32_t(h.record_length));
    le_put32(s + 20, uint32_t(h.record_count));
    put64(s + 24, h.table_length);
    le_put32(s + 32, h.header_crc);
    le_put32(s + 36, h.count_at_start);
    le_put32(s + 40, uint32_t(h.stage_records));
    le_put32(s + 44, uint32_t(h.index_count));
    le_put32(s + 48, uint32_t(h.index_bytes));
    le_put32(s + 52, h.index_crc);
    seal(s);
}

bool pkj_header_decode(const uint8_t* s, PkjHeader* h) {
    if (std::memcmp(s, kHeaderMagic, sizeof kHeaderMagic) != 0 || !sealed(s)) return false;
    const uint32_t version = le_get32(s + 8);
    if (version != uint32_t(kPkjVersion) && version != uint32_t(kPkjVersionStagedSynced))
        return false;
    // Lengths and counts are handed over as stored, with no range check here.
    h->version = int32_t(version);
    h->header_length = int32_t(le_get32(s + 12));
    h->record_length = int32_t(le_get32(s + 16));
    h->record_count = int32_t(le_get32(s + 20));
    h->table_length = get64(s + 24);
    h->header_crc = le_get32(s + 32);
    h->count_at_start = le_get32(s + 36);
    h->stage_records = int32_t(le_get32(s + 40));
    h->index_count = int32_t(le_get32(s + 44));
    h->index_bytes = int32_t(le_get32(s + 48));
    h->index_crc = le_get32(s + 52);
    return true;
}

void pkj_slot_encode(const PkjSlot& slot, uint8_t* s) {
    std::memset(s, 0, kPkjSector);
    std::memcpy(s, kSlotMagic, sizeof kSlotMagic);
    le_put32(s + 4, slot.sequence);
    le_put32(s + 8, uint32_t(slot.state));
    le_put32(s + 12, uint32_t(slot.processed));
    le_put32(s + 16, uint32_t(slot.kept));
    le_put32(s + 20, uint32_t(slot.staged_records));
    le_put32(s + 24, uint32_t(slot.staged_kept));
    le_put32(s + 28, slot.kept_crc);
    put64(s + 32, int64_t(slot.staged_sum));
    seal(s);
}

bool pkj_slot_decode(const uint8_t* s, PkjSlot* slot) {
    if (std::memcmp(s, kSlotMagic, sizeof kSlotMagic) != 0 || !sealed(s)) return false;
    slot->sequence = le_get32(s + 4);
    slot->state = int32_t(le_get32(s + 8));
    slot->processed = int32_t(le_get32(s + 12));
    slot->kept = int32_t(le_get32(s + 16));
    slot->staged_records = int32_t(le_get32(s + 20));
    slot->staged_kept = int32_t(le_get32(s + 24));
    slot->kept_crc = le_get32(s + 28);
    slot->staged_sum = uint64_t(get64(s + 32));
    return true;
}

// A blank sector fails pkj_slot_decode just as a torn one does; this tells the two apart.
bool pkj_sector_blank(const uint8_t* s) {
    for (int32_t i = 0; i < kPkjSector; ++i)
        if (s[i] != 0) return false;
    return true;
}

uint64_t pkj_staged_sum(uint64_t sum, const void* bytes, int64_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Each piece's sum seeds the next, so 2.5 MiB goes in as 1, 1 and 0.5 MiB. A caller that
    // splits the records must cut at multiples of kPkjSumPiece to repeat the same chain; size 0
    // returns sum unchanged.
    for (int64_t at = 0; at < size; at += kPkjSumPiece)
        sum = u4sum64(sum, p + at, size_t(std::min<int64_t>(kPkjSumPiece, size - at)));
    return sum;
}
