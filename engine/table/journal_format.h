// The pack journal's file format. A pack writes the journal beside its table before the first
// record moves and removes it once the packed table is closed; the next exclusive open of the
// table finishes a stopped pack from it. Little-endian, in 512-byte sectors:
//
//   0       the header, one sector. It is written only once the index section is durable, so
//           that a journal whose header sector is not there is one whose pack never began
//   512     the index section: for each index the pack rebuilds, the length of its name (2
//           bytes), the name (the file's name alone when it lies in the table's folder, else its
//           full path), and its 280-byte header image as the pack found it; padded to whole
//           sectors
//   slot 0  progress slot 0 (one sector), then staging area 0 (whole sectors)
//   slot 1  progress slot 1, then staging area 1
//
// Header sector:
//   0   8  magic "DBFPACKJ"
//   8   4  format version
//   12  4  the table's header length
//   16  4  its record length
//   20  4  the records the pack works on (N)
//   24  8  the table's file length when the pack began
//   32  4  CRC-32 of the table header's bytes 8 to header length (all but date and count)
//   36  4  the header's record count (bytes 4 to 7) when the pack began
//   40  4  records a staging area holds
//   44  4  indexes in the index section
//   48  4  bytes of the index section, without its padding
//   52  4  CRC-32 of the index section
//   508 4  CRC-32 of bytes 0 to 507
//
// Progress slot (the two are written in turn, each with the next sequence number):
//   0   4  magic "PKJS"
//   4   4  sequence number, from 1
//   8   4  state: 0 moving, 1 the moves are done
//   12  4  r: old records processed
//   16  4  w: records kept of them, at their final positions 1 to w
//   20  4  staged chunk: old records it spans, from r + 1 (c); 0 for none
//   24  4  staged chunk: its kept records (k), in the slot's staging area, going to w + 1 on
//   28  4  CRC-32 of the record at final position w (when w > 0): the table must hold it, so
//          that a table put back from a copy while the journal stayed is not taken for this one
//   32  8  checksum of the staged records (u4sum64 chained over pieces of kPkjSumPiece bytes):
//          the record counts only where they match, so one sync makes both durable. Version 1
//          journals leave it 0 and make the staged records durable before the slot is written
//   508 4  CRC-32 of bytes 0 to 507
#pragma once

#include <cstdint>

inline constexpr int32_t kPkjSector = 512;
// Version 2 checks the staged records against their slot; a journal of version 1, which an
// earlier build may have left, is finished by its own rules.
inline constexpr int32_t kPkjVersion = 2;
inline constexpr int32_t kPkjVersionStagedSynced = 1;
inline constexpr int32_t kPkjSumPiece = 1 << 20;
inline constexpr char kPkjExtension[] = ".PKJ";

struct PkjHeader {
    int32_t version = kPkjVersion;
    int32_t header_length = 0;
    int32_t record_length = 0;
    int32_t record_count = 0;
    int64_t table_length = 0;
    uint32_t header_crc = 0;
    uint32_t count_at_start = 0;
    int32_t stage_records = 0;
    int32_t index_count = 0;
    int32_t index_bytes = 0;
    uint32_t index_crc = 0;
};

inline constexpr int32_t kPkjMoving = 0;
inline constexpr int32_t kPkjMovesDone = 1;

struct PkjSlot {
    uint32_t sequence = 0;
    int32_t state = kPkjMoving;
    int32_t processed = 0;       // r
    int32_t kept = 0;            // w
    int32_t staged_records = 0;  // c
    int32_t staged_kept = 0;     // k
    uint32_t kept_crc = 0;       // of the record at final position w
    uint64_t staged_sum = 0;     // of the staged records (version 2)
};

// Where the parts of a journal lie, from its header.
struct PkjLayout {
    int64_t slot_at[2];
    int64_t stage_bytes;  // each staging area, whole sectors
    int64_t length;       // the whole journal
};
PkjLayout pkj_layout(const PkjHeader& header);

// The header sector: encoded into 512 bytes, and decoded (false when its magic, version or CRC
// is wrong; versions 1 and 2 are read).
void pkj_header_encode(const PkjHeader& header, uint8_t* sector);
bool pkj_header_decode(const uint8_t* sector, PkjHeader* header);
// A progress slot's sector, likewise (false when its magic or CRC is wrong).
void pkj_slot_encode(const PkjSlot& slot, uint8_t* sector);
bool pkj_slot_decode(const uint8_t* sector, PkjSlot* slot);
// Whether a sector holds only zero bytes (one that was never written).
bool pkj_sector_blank(const uint8_t* sector);
// The checksum of staged records, continued from sum (0 to begin) over bytes that start at a
// multiple of kPkjSumPiece into the staged records, in pieces of that size.
uint64_t pkj_staged_sum(uint64_t sum, const void* bytes, int64_t size);
