// The DBF file format: the header with its field descriptors, then fixed-length records, read
// and written field by field in little-endian order.
//
//   0       version byte (read, never tested or written)
//   1-3     date of last update: year - 1900, month, day
//   4-7     record count (unsigned 32-bit)
//   8-9     header length (unsigned 16-bit): where record 1 begins
//   10-11   record length as other programs step through the records (unsigned 16-bit)
//   32...   field descriptors of 32 bytes, in record order, ended by a slot that begins 0x0D
//   header length + (r - 1) * record length   record r (from 1): a deletion flag, the fields
//   after the last record                     0x1A
#pragma once

#include <cstdint>

#include "engine/file/little_endian.h"

// Header bytes 0 to 9, the part every header has: version, date, record count, header length.
inline constexpr int32_t kDbfPrefixSize = 10;
inline constexpr int32_t kDbfDateAt = 1;
inline constexpr int32_t kDbfCountAt = 4;
inline constexpr int32_t kDbfCountSize = 4;
inline constexpr int32_t kDbfHeaderLengthAt = 8;
inline constexpr int32_t kDbfRecordLengthAt = 10;
// The part of the header that a close rewrites: the date of last update and the record count.
inline constexpr int32_t kDbfUpdateAt = kDbfDateAt;
inline constexpr int32_t kDbfUpdateSize = 7;

// Header and record lengths, and every field's, are at most this.
inline constexpr int32_t kDbfMaxLength = 32767;

inline constexpr int32_t kDbfDescriptorSize = 32;
inline constexpr uint8_t kDbfDescriptorEnd = 0x0D;
inline constexpr int32_t kDbfFieldNameSize = 11;  // up to 10 characters, padded with NUL bytes

// A record's first byte: a blank for a present record, anything else (as a rule '*') for one
// that the pack removes.
inline constexpr char kDbfPresent = ' ';
inline constexpr char kDbfDeleted = '*';
inline constexpr uint8_t kDbfEndOfFile = 0x1A;

// The header prefix: every accessor takes at least kDbfPrefixSize bytes.
inline int32_t dbf_count(const uint8_t* header) {
    return static_cast<int32_t>(le_get32(header + kDbfCountAt));
}
inline void dbf_set_count(uint8_t* header, int32_t count) {
    le_put32(header + kDbfCountAt, static_cast<uint32_t>(count));
}
inline uint16_t dbf_header_length(const uint8_t* header) {
    return le_get16(header + kDbfHeaderLengthAt);
}
inline void dbf_set_header_length(uint8_t* header, uint16_t length) {
    le_put16(header + kDbfHeaderLengthAt, length);
}
// The year (since 1900) keeps its low 8 bits.
inline void dbf_set_date(uint8_t* header, int32_t year_since_1900, int32_t month, int32_t day) {
    header[kDbfDateAt] = static_cast<uint8_t>(year_since_1900);
    header[kDbfDateAt + 1] = static_cast<uint8_t>(month);
    header[kDbfDateAt + 2] = static_cast<uint8_t>(day);
}
// The record length that bytes 10 and 11 state, or 0 when a header of header_length bytes ends
// before them.
inline uint16_t dbf_stated_record_length(const uint8_t* header, int32_t header_length) {
    return header_length >= kDbfRecordLengthAt + 2 ? le_get16(header + kDbfRecordLengthAt) : 0;
}
inline void dbf_set_record_length(uint8_t* header, uint16_t length) {
    le_put16(header + kDbfRecordLengthAt, length);
}

// Field descriptors of a header image of header_length bytes. Descriptor i (from 0) lies in the
// 32-byte slot after the first i + 1; null when that slot does not lie wholly within the header.
inline const uint8_t* dbf_descriptor(const uint8_t* header, int32_t header_length, int32_t i) {
    const int64_t at = int64_t(kDbfDescriptorSize) * (int64_t(i) + 1);
    if (i < 0 || at + kDbfDescriptorSize > header_length) return nullptr;
    return header + at;
}
inline uint8_t* dbf_descriptor(uint8_t* header, int32_t header_length, int32_t i) {
    return const_cast<uint8_t*>(
        dbf_descriptor(const_cast<const uint8_t*>(header), header_length, i));
}
// Whether the descriptors end at slot i: the slot's first byte lies within the header and is
// the terminator.
inline bool dbf_descriptors_end(const uint8_t* header, int32_t header_length, int32_t i) {
    const int64_t at = int64_t(kDbfDescriptorSize) * (int64_t(i) + 1);
    return i >= 0 && at < header_length && header[at] == kDbfDescriptorEnd;
}
// The number of fields: the descriptors before the first slot that ends them or that does not
// lie wholly within the header.
inline int32_t dbf_field_count(const uint8_t* header, int32_t header_length) {
    int32_t count = 0;
    while (dbf_descriptor(header, header_length, count) != nullptr &&
           !dbf_descriptors_end(header, header_length, count))
        ++count;
    return count;
}

// One descriptor's fields (kDbfDescriptorSize bytes).
inline const uint8_t* dbf_field_name(const uint8_t* descriptor) {
    return descriptor;  // kDbfFieldNameSize bytes
}
inline char dbf_field_type(const uint8_t* descriptor) {
    return static_cast<char>(descriptor[11]);
}
// Byte 16; for type 'C' bytes 16 and 17 as one 16-bit number, which may exceed kDbfMaxLength.
inline uint16_t dbf_field_length(const uint8_t* descriptor) {
    return dbf_field_type(descriptor) == 'C' ? le_get16(descriptor + 16) : descriptor[16];
}
// Byte 17; 0 for type 'C', whose byte 17 is its length's high byte.
inline uint8_t dbf_field_decimals(const uint8_t* descriptor) {
    return dbf_field_type(descriptor) == 'C' ? uint8_t(0) : descriptor[17];
}
// Writes a descriptor afresh: the name (at most 10 characters), type, length and decimals, the
// rest NUL bytes. A 'C' field's length takes bytes 16 and 17; other fields' the low byte.
void dbf_descriptor_encode(uint8_t* descriptor, const char* name, char type, uint16_t length,
                           uint8_t decimals);

// Records: where record r (from 1) begins, and how many whole records a file of file_length
// bytes holds behind its header (a partial record and the end byte do not count).
constexpr int64_t dbf_record_at(int32_t header_length, int32_t record_length, int64_t record) {
    return header_length + (record - 1) * record_length;
}
constexpr int64_t dbf_records_in(int64_t file_length, int32_t header_length,
                                 int32_t record_length) {
    return file_length <= header_length ? 0 : (file_length - header_length) / record_length;
}
static_assert(dbf_records_in(96, 65, 10) == 3 && dbf_records_in(65, 65, 10) == 0);
static_assert(dbf_record_at(97, 20, 4) == 157);
