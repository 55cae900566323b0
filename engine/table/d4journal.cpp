// The pack journal's file: written before a pack moves its first record, found and checked
// against its table by the next open, its progress records written in turn, removed at the end.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/pack_journal.h"
#include "engine/table/table.h"

namespace {

// More than a journal of this program ever holds: such a header is damaged.
constexpr int32_t kMostIndexes = 1000;
constexpr int32_t kMostIndexBytes = 1 << 22;

// What the table is now: its length, the count its header states and the CRC of its header's
// bytes 8 to header length. 0, or -1 after the report.
struct TableFacts {
    int64_t length = 0;
    uint32_t count = 0;
    uint32_t header_crc = 0;
};
int16_t table_facts(const TableSlot* t, TableFacts* facts) {
    const int32_t header_length = d4header_length(t);
    facts->length = os::length(t->file_handle);
    if (facts->length < 0) u4fatal(kErrOverwritten);  // as d4reccount: the file is gone

    auto* header = static_cast<uint8_t*>(u4alloc(static_cast<uint16_t>(header_length)));
    const int16_t rc =
        u4read_at(t->file_handle, 0, header, header_length, {kErrSeek, kErrRead}, t->file_name);
    if (rc == 0) {
        facts->count = le_get32(header + kDbfCountAt);
        facts->header_crc =
            u4crc32(0, header + kDbfHeaderLengthAt, size_t(header_length - kDbfHeaderLengthAt));
    }
    u4free(header);
    return rc;
}

char* copy_text(const char* text, size_t length) {
    auto* copy = static_cast<char*>(u4alloc(static_cast<uint16_t>(length + 1)));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

PackJournal* new_journal(int16_t handle, const char* name, const PkjHeader& header) {
    void* block = u4alloc(sizeof(PackJournal));
    auto* j = new (block) PackJournal{};
    j->handle = handle;
    j->name = copy_text(name, std::strlen(name));
    j->header = header;
    j->layout = pkj_layout(header);
    if (header.index_count > 0)
        j->indexes = static_cast<JournalIndex*>(
            u4alloc(static_cast<uint16_t>(size_t(header.index_count) * sizeof(JournalIndex))));
    return j;
}

// The folder of the table's file on the disk, with its last slash.
std::string table_folder(const TableSlot* t) {
    const std::string path = os::full_path(t->file_handle);
    return path.substr(0, path.rfind('/') + 1);
}

// How the journal names an index: its file name alone when it lies in the table's folder (so
// that the folder may be moved or copied whole before the next run), else its full path.
std::string index_name(const TableSlot* t, int16_t index) {
    const std::string path = os::full_path(i4slot(index)->handle), folder = table_folder(t);
    if (!folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
        path.find('/', folder.size()) == std::string::npos)
        return path.substr(folder.size());
    return path;
}

// The index section's bytes for the table's indexes now, and their number.
std::string index_section(int16_t table, int32_t* count) {
    std::string bytes;
    *count = 0;
    for (int16_t i = d4index_newest(table); i >= 0; i = i4next(i)) {
        const std::string path = index_name(d4slot(table), i);
        uint8_t length[2], image[kNtxHeaderSize];
        le_put16(length, static_cast<uint16_t>(path.size()));
        i4header_image(i, image);
        bytes.append(reinterpret_cast<const char*>(length), 2);
        bytes.append(path);
        bytes.append(reinterpret_cast<const char*>(image), kNtxHeaderSize);
        ++*count;
    }
    return bytes;
}

// Reads the index section into the journal's indexes, each with its full path now: false when
// it does not parse.
bool parse_index_section(PackJournal* j, const TableSlot* t, const uint8_t* bytes, int32_t size) {
    int32_t at = 0;
    const std::string folder = table_folder(t);
    for (int32_t k = 0; k < j->header.index_count; ++k) {
        if (at + 2 > size) return false;
        const int32_t length = le_get16(bytes + at);
        at += 2;
        if (length == 0 || length >= u4name_max || at + length + kNtxHeaderSize > size)
            return false;
        std::string path(reinterpret_cast<const char*>(bytes + at), size_t(length));
        if (path[0] != '/') path = folder + path;
        if (path.size() >= size_t(u4name_max)) return false;
        j->indexes[k].path = copy_text(path.data(), path.size());
        at += length;
        std::memcpy(j->indexes[k].image, bytes + at, kNtxHeaderSize);
        at += kNtxHeaderSize;
    }
    return at == size;
}

// Whether a progress record is one the pack could have written for this journal.
bool slot_fits(const PkjSlot& s, const PkjHeader& h) {
    const int64_t n = h.record_count;
    if (s.sequence == 0 || s.processed < 0 || s.processed > n) return false;
    if (s.kept < 0 || s.kept > s.processed) return false;
    if (s.state == kPkjMovesDone) return s.processed == n && s.staged_records == 0;
    if (s.state != kPkjMoving) return false;
    if (s.staged_records < 0 || int64_t(s.processed) + s.staged_records > n) return false;
    if (s.staged_kept < 0 || s.staged_kept > s.staged_records || s.staged_kept > h.stage_records)
        return false;
    return true;
}

// Whether the staged records of slot s (staged_kept of them) match its checksum: 1, 0, or -1
// after a failed read. A journal of version 1 made them durable before the record.
int16_t staged_whole(const PackJournal* j, int16_t s, const PkjSlot& slot) {
    if (j->header.version == kPkjVersionStagedSynced || slot.staged_kept == 0) return 1;
    const int64_t bytes = int64_t(slot.staged_kept) * j->header.record_length;
    const int32_t piece = int32_t(std::min<int64_t>(bytes, int64_t{4} * kPkjSumPiece));
    void* buffer = os::alloc(size_t(piece));
    if (buffer == nullptr) u4fatal(kErrMemory);
    uint64_t sum = 0;
    int16_t whole = 1;
    for (int64_t at = 0; at < bytes && whole == 1; at += piece) {
        const int32_t size = int32_t(std::min<int64_t>(piece, bytes - at));
        const int32_t got =
            u4read_upto(j->handle, j->layout.slot_at[s] + kPkjSector + at, buffer, size);
        if (got < 0) {
            u4error(kErrRead, j->name);
            whole = -1;
        } else if (got < size) {
            whole = 0;
        } else {
            sum = pkj_staged_sum(sum, buffer, size);
        }
    }
    os::free(buffer);
    if (whole == 1 && sum != slot.staged_sum) whole = 0;
    return whole;
}

// Finds the newest whole progress record: 0 (none, or found in j->newest), -1 after a failed
// read, -2 when a whole record does not fit the journal (it is damaged).
int16_t find_newest(PackJournal* j) {
    PkjSlot slots[2];
    bool sealed[2] = {false, false};
    for (int16_t s = 0; s < 2; ++s) {
        uint8_t sector[kPkjSector] = {};
        const int32_t got = u4read_upto(j->handle, j->layout.slot_at[s], sector, kPkjSector);
        if (got < 0) {
            u4error(kErrRead, j->name);
            return -1;
        }
        sealed[s] = got == kPkjSector && pkj_slot_decode(sector, &slots[s]);
        if (sealed[s] && !slot_fits(slots[s], j->header)) return -2;
    }
    // The newer of the whole ones. A record torn in its sector fails its CRC, one whose staged
    // records had not all landed fails their checksum; either way it was never durable, and
    // the older one holds, with its staging area untouched since it was.
    int16_t newer = sealed[1] && (!sealed[0] || slots[1].sequence > slots[0].sequence) ? 1 : 0;
    if (!sealed[newer]) return 0;
    int16_t whole = staged_whole(j, newer, slots[newer]);
    if (whole < 0) return -1;
    if (whole == 0) {
        newer = newer == 0 ? 1 : 0;
        if (!sealed[newer]) return 0;
        // The older record was durable before anything relied on it: its staged records too.
        whole = staged_whole(j, newer, slots[newer]);
        if (whole < 0) return -1;
        if (whole == 0) return -2;
    }
    j->newest = slots[newer];
    j->newest_slot = newer;
    return 0;
}

// Refuses a journal that does not belong to the table as it is: 200 with both names and why.
int16_t refuse(const TableSlot* t, const char* name, const char* why) {
    u4error(kErrNotDatabase, t->file_name, "The journal of a stopped pack does not match it:", name,
            why);
    return -1;
}

// Removes a journal whose pack never began (its header sector never landed).
int16_t remove_unbegun(int16_t handle, const char* name) {
    os::close(handle);
    if (u4remove(name) < 0) {
        u4error(kErrRemove, name);
        return -1;
    }
    if (os::sync_folder(name) != 0) {
        u4error(kErrWrite, name);
        return -1;
    }
    return 0;
}

}  // namespace

void d4journal_name(const TableSlot* t, char* name) {
    const size_t length = std::strlen(t->file_name);
    std::memcpy(name, t->file_name, length);
    std::memcpy(name + length, kPkjExtension, sizeof kPkjExtension);
}

PackJournal* d4journal_begin(int16_t table, int32_t stage_records) {
    TableSlot* t = d4slot(table);
    PkjHeader h;
    h.header_length = d4header_length(t);
    h.record_length = t->record_length;
    h.record_count = d4reccount();
    if (h.record_count < 0) return nullptr;
    TableFacts facts;
    if (table_facts(d4slot(table), &facts) < 0) return nullptr;
    h.table_length = facts.length;
    h.count_at_start = facts.count;
    h.header_crc = facts.header_crc;
    h.stage_records = stage_records;
    const std::string section = index_section(table, &h.index_count);
    h.index_bytes = int32_t(section.size());
    h.index_crc = u4crc32(0, section.data(), section.size());
    const PkjLayout layout = pkj_layout(h);

    char name[u4name_size + 8];
    d4journal_name(d4slot(table), name);
    const int16_t handle = u4open(name, kOpenCreate);
    if (handle < 0) return nullptr;
    // The whole journal's room first, so that a full disk stops the pack before anything moves;
    // then the index section, durable before the header sector that makes the journal count.
    uint8_t sector[kPkjSector];
    pkj_header_encode(h, sector);
    bool written = false;
    if (os::allocate(handle, layout.length) != 0) {
        u4error(kErrWrite, name);
    } else if ((section.empty() ||
                u4write_at(handle, kPkjSector, section.data(), int32_t(section.size()),
                           {kErrSeek, kErrWrite}, name) == 0) &&
               u4sync(handle, kErrWrite, name) == 0 &&
               u4write_at(handle, 0, sector, kPkjSector, {kErrSeek, kErrWrite}, name) == 0 &&
               u4sync(handle, kErrWrite, name) == 0) {
        if (os::sync_folder(name) != 0)
            u4error(kErrWrite, name);
        else
            written = true;
    }
    if (!written) {
        os::close(handle);
        u4remove(name);
        return nullptr;
    }
    PackJournal* j = new_journal(handle, name, h);
    int32_t k = 0;
    for (int16_t i = d4index_newest(table); i >= 0; i = i4next(i), ++k) {
        const std::string path = os::full_path(i4slot(i)->handle);
        j->indexes[k].path = copy_text(path.data(), path.size());
        i4header_image(i, j->indexes[k].image);
    }
    return j;
}

int16_t d4journal_find(int16_t table, PackJournal** found) {
    *found = nullptr;
    char name[u4name_size + 8];
    d4journal_name(d4slot(table), name);
    const int16_t handle = u4open(name, kOpenExisting | kOpenQuiet);
    if (handle < 0) {
        if (os::last_error() == ENOENT || os::last_error() == ENOTDIR) return 0;
        u4error(kErrOpen, name);
        return -1;
    }
    uint8_t sector[kPkjSector] = {};
    const int32_t got = u4read_upto(handle, 0, sector, kPkjSector);
    if (got < 0) {
        u4error(kErrRead, name);
        os::close(handle);
        return -1;
    }
    if (got < kPkjSector || pkj_sector_blank(sector)) return remove_unbegun(handle, name);

    const TableSlot* t = d4slot(table);
    PkjHeader h;
    const char* damaged = "the journal is damaged";
    const char* why = nullptr;
    if (!pkj_header_decode(sector, &h)) {
        why = damaged;
    } else if (h.header_length != d4header_length(t) || h.record_length != t->record_length) {
        why = "it was written for another header or record length";
    } else if (h.record_count < 0 || h.table_length < h.header_length ||
               dbf_records_in(h.table_length, h.header_length, h.record_length) != h.record_count ||
               h.stage_records < 0 || (h.record_count > 0 && h.stage_records == 0) ||
               int64_t(h.stage_records) * h.record_length > INT32_MAX || h.index_count < 0 ||
               h.index_count > kMostIndexes || h.index_bytes < 0 ||
               h.index_bytes > kMostIndexBytes) {
        why = damaged;
    }
    if (why != nullptr) {
        os::close(handle);
        return refuse(t, name, why);
    }

    PackJournal* j = new_journal(handle, name, h);
    auto fail = [&](const char* reason) {
        d4journal_free(j);
        if (reason == nullptr) return int16_t(-1);
        return refuse(d4slot(table), name, reason);
    };
    if (h.index_bytes > 0) {
        auto* section = static_cast<uint8_t*>(os::alloc(size_t(h.index_bytes)));
        if (section == nullptr) u4fatal(kErrMemory);
        const int32_t read = u4read_upto(handle, kPkjSector, section, h.index_bytes);
        bool whole = read == h.index_bytes &&
                     u4crc32(0, section, size_t(h.index_bytes)) == h.index_crc &&
                     parse_index_section(j, d4slot(table), section, h.index_bytes);
        os::free(section);
        if (read < 0) {
            u4error(kErrRead, name);
            return fail(nullptr);
        }
        if (!whole) return fail(damaged);
    } else if (h.index_count != 0) {
        return fail(damaged);
    }

    const int16_t newest = find_newest(j);
    if (newest == -1) return fail(nullptr);
    if (newest == -2) return fail(damaged);
    TableFacts facts;
    if (table_facts(d4slot(table), &facts) < 0) return fail(nullptr);
    if (facts.header_crc != h.header_crc)
        return fail("the table's header is not the one it packed");
    // While records move the table keeps its length and count; once they have all moved, the
    // cut, the end byte, the count and the close's count (measured from the length) may each
    // have landed or not.
    bool fits = facts.length == h.table_length && facts.count == h.count_at_start;
    if (j->newest.state == kPkjMovesDone) {
        const int64_t cut =
            dbf_record_at(h.header_length, h.record_length, int64_t(j->newest.kept) + 1);
        const int64_t measured = dbf_records_in(facts.length, h.header_length, h.record_length);
        fits = (facts.length == h.table_length || facts.length == cut || facts.length == cut + 1) &&
               (facts.count == h.count_at_start || facts.count == uint32_t(j->newest.kept) ||
                int64_t(facts.count) == measured);
    }
    // The last record the journal says is in its final place must be there.
    if (fits && j->newest.kept > 0) {
        const TableSlot* table_now = d4slot(table);
        const int32_t length = table_now->record_length;
        auto* record = static_cast<uint8_t*>(u4alloc(static_cast<uint16_t>(length)));
        const int16_t read = u4read_at(table_now->file_handle,
                                       dbf_record_at(h.header_length, length, j->newest.kept),
                                       record, length, {kErrSeek, kErrRead}, table_now->file_name);
        fits = read == 0 && u4crc32(0, record, size_t(length)) == j->newest.kept_crc;
        u4free(record);
        if (read < 0) return fail(nullptr);
    }
    if (!fits) return fail("the table has changed since the pack stopped");
    *found = j;
    return 1;
}

int16_t d4journal_stage(PackJournal* j, const char* staged, int32_t count) {
    // Into the slot that does not hold the newest record: until the record that names them is
    // written, that slot holds an older record, which is never the newest.
    const int16_t s = j->newest_slot == 0 ? 1 : 0;
    const int64_t at = j->layout.slot_at[s] + kPkjSector;
    const int32_t bytes = count * j->header.record_length;
    j->staged = 0;
    j->staged_sum = 0;
    if (bytes > 0) {
        if (u4write_at(j->handle, at, staged, bytes, {kErrSeek, kErrWrite}, j->name) < 0) return -1;
        // The disk starts on them at once, beside the table's own writes.
        os::writeback(j->handle, at, bytes);
    }
    j->staged = count;
    j->staged_sum = pkj_staged_sum(0, staged, bytes);
    return 0;
}

int16_t d4journal_write(PackJournal* j, PkjSlot slot) {
    const int16_t s = j->newest_slot == 0 ? 1 : 0;
    slot.sequence = j->newest.sequence + 1;
    if (slot.staged_kept != j->staged) {
        u4error(kErrOverwritten, "d4journal_write");
        return -1;
    }
    slot.staged_sum = slot.staged_kept > 0 ? j->staged_sum : 0;
    uint8_t sector[kPkjSector];
    pkj_slot_encode(slot, sector);
    // The record counts only where its staged records match it, so one sync makes both
    // durable; a journal of version 1 counts a whole record, so its staged records go first.
    if (j->header.version == kPkjVersionStagedSynced && slot.staged_kept > 0 &&
        u4sync(j->handle, kErrWrite, j->name) < 0)
        return -1;
    if (u4write_at(j->handle, j->layout.slot_at[s], sector, kPkjSector, {kErrSeek, kErrWrite},
                   j->name) < 0)
        return -1;
    if (u4sync(j->handle, kErrWrite, j->name) < 0) return -1;
    j->newest = slot;
    j->newest_slot = s;
    j->staged = 0;
    return 0;
}

int16_t d4journal_read_staged(const PackJournal* j, int64_t offset, void* into, int32_t bytes) {
    return u4read_at(j->handle, j->layout.slot_at[j->newest_slot] + kPkjSector + offset, into,
                     bytes, {kErrSeek, kErrRead}, j->name);
}

int16_t d4journal_remove(PackJournal* j) {
    if (j->handle >= 0) os::close(j->handle);
    j->handle = -1;
    if (u4remove(j->name) < 0) {
        u4error(kErrRemove, j->name);
        return -1;
    }
    if (os::sync_folder(j->name) != 0) {
        u4error(kErrWrite, j->name);
        return -1;
    }
    return 0;
}

void d4journal_free(PackJournal* j) {
    if (j == nullptr) return;
    if (j->handle >= 0) os::close(j->handle);
    if (j->indexes != nullptr) {
        for (int32_t k = 0; k < j->header.index_count; ++k)
            u4free(j->indexes[k].path);
        u4free(j->indexes);
    }
    u4free(j->name);
    u4free(j);
}

int16_t d4pack_stopped(char* name) {
    const TableSlot* t = d4current();
    if (t == nullptr) return 0;
    char journal[u4name_size + 8];
    d4journal_name(t, journal);
    if (name != nullptr) std::memcpy(name, journal, std::strlen(journal) + 1);
    const int16_t handle = u4open(journal, kOpenExisting | kOpenQuiet);
    if (handle < 0) return 0;
    os::close(handle);
    return 1;
}

int64_t d4stored_count() {
    const TableSlot* t = d4current();
    if (t == nullptr) return -1;
    uint8_t count[kDbfCountSize];
    if (u4read_at(t->file_handle, kDbfCountAt, count, kDbfCountSize, kQuiet) < 0) return -1;
    return int64_t(le_get32(count));
}
