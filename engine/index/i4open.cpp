// Opening an index: its header checked, its key compiled and tried on a blank record.
#include <cerrno>
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

// A header read that fails for a while only (the region is held for a moment) is tried this
// many times in all.
constexpr int kHeaderReadAttempts = 5;

// The header bytes read from offset 0 and how many: the 280 of the header image and the flag
// byte behind it, which a file of 280 bytes lacks; -1 when the read fails. Only a failure that
// can pass is tried again; an I/O error or a seek that fails is the disk's fault, and the open
// fails with it.
constexpr int32_t kHeaderBytesRead = kNtxDescendingFlag + 1;
int32_t read_header_bytes(int16_t handle, uint8_t* bytes) {
    int32_t n = -1;
    for (int attempt = 0; attempt < kHeaderReadAttempts; ++attempt) {
        n = u4read_upto(handle, 0, bytes, kHeaderBytesRead);
        if (n >= 0 || os::last_error() != EAGAIN) break;
    }
    return n;
}

// Gives back a slot whose open failed: its file closed, its memory freed.
int16_t fail_open(int16_t index) {
    IndexSlot* ix = i4slot(index);
    if (ix->handle >= 0) os::close(ix->handle);
    u4free(ix->key_program);
    u4free(ix->file_name);
    ix->key_program = nullptr;
    ix->file_name = nullptr;
    h4free(&index_state.pool, index);
    return -1;
}

// The key's form on a blank record of the selected table, whose current record and record
// number stay as they were: 0, or -1 when the evaluation failed.
int16_t try_key(char* program, const char* key_expr, IndexKeyForm* form) {
    const int16_t table = d4select(-1);
    d4record_keep(table);
    const int16_t rc = i4key_form(program, key_expr, form);
    d4record_restore(table);
    return rc;
}

}  // namespace

int16_t i4open(const char* name) {
    char canonical[u4name_size];
    u4name(canonical, name, ".NTX");
    int16_t found = i4lookup(canonical);
    if (found >= 0) return found;

    int16_t index = h4alloc(&index_state.pool, -1);
    if (index < 0) return -1;
    i4slot(index)->handle = -1;
    size_t name_len = std::strlen(canonical);
    char* file_name = static_cast<char*>(u4alloc(uint16_t(name_len + 1)));
    if (file_name == nullptr) return fail_open(index);
    std::memcpy(file_name, canonical, name_len + 1);
    IndexSlot* ix = i4slot(index);
    ix->file_name = file_name;
    ix->handle = u4open(file_name, kOpenExisting, name);
    if (ix->handle < 0) return fail_open(index);
    // Another name of an index the table has open already (a path, a link) is that index: two
    // opens of one file would wait for each other's lock.
    if (const int16_t same = i4lookup_file(ix->handle); same >= 0) {
        fail_open(index);
        return same;
    }

    uint8_t bytes[kHeaderBytesRead];
    const int32_t got = read_header_bytes(ix->handle, bytes);
    if (got < kNtxHeaderSize) {
        u4error(kErrRead, file_name);
        return fail_open(index);
    }
    if (const char* why = ntx_header_unsupported(bytes, got)) {
        u4error(kErrNotIndex, file_name, why);
        return fail_open(index);
    }
    ntx_header_decode(bytes, &ix->header);
    if (ntx_header_check(ix->header) < 0) {
        u4error(kErrNotIndex, file_name);
        return fail_open(index);
    }
    ix->table_ref = d4select(-1);

    char* program = nullptr;
    if (e4parse(ix->header.key_expr, &program) < 0) return fail_open(index);
    ix = i4slot(index);
    ix->key_program = program;

    IndexKeyForm form;
    const int16_t tried = try_key(program, ix->header.key_expr, &form);
    ix = i4slot(index);
    if (tried < 0) return fail_open(index);
    if (form.type == kTypeLog) {
        u4error(kErrKeyLogical, file_name);
        return fail_open(index);
    }
    if (form.type == kTypeChar && form.text_length != ix->header.key_length) {
        u4error(kErrKeyChanged, file_name);
        return fail_open(index);
    }

    if (ix->header.signature == kNtxUniqueSignature) ix->header.unique = 1;
    ix->path = ix->released_oldest = ix->released_newest = -1;
    ix->released_limit = core_state.released_page_limit;
    ix->key_type = form.type;
    ix->locked = 0;

    if (d4slot(ix->table_ref) != nullptr) {
        h4add(&index_state.pool, d4index_newest(ix->table_ref), index, kLinkAfter);
        d4index_link(i4slot(index)->table_ref, index);
    }
    return index;
}
