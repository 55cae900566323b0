// What the rebuild derives before it reads a record: the key compiled afresh, its type and
// length, the page geometry, and the length of the keys handed to the sort.
#include <cstring>

#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/table/table.h"

int16_t i4prepare(RebuildJob& job, char* program) {
    job.key_as_number = false;
    job.key_type = 0;
    job.header = i4slot(job.index)->header;
    NtxHeader& h = job.header;
    IndexKeyForm form;
    if (i4key_form(program, h.key_expr, &form) < 0) return -1;
    job.key_type = form.type;
    job.key_as_number = form.as_number;
    if (form.key_decimals >= 0) h.key_decimals = form.key_decimals;
    const int32_t k = form.key_length;
    if (k > kNtxMaxKeyLength || k < 1) {
        u4error(kErrKeyLength, i4name(job.index), "Expression:", h.key_expr);
        return -1;
    }
    // The header read at the lock has the file's signature: a unique index that says so only
    // by its signature keeps its uniqueness when the signature becomes the plain one.
    if (h.signature == kNtxUniqueSignature) h.unique = 1;
    const NtxGeometry g = ntx_geometry(int16_t(k));
    h.key_length = int16_t(k);
    h.version = int16_t(i4slot(job.index)->seen_version + 1);
    h.signature = kNtxSignature;
    h.item_size = g.item_size;
    h.half_page = g.half_page;
    h.max_items = g.max_items;
    if (h.max_items < 2) {
        u4error(kErrNotIndex, i4name(job.index));
        return -1;
    }
    i4job_key_length(job, h.key_length);
    return 0;
}

void i4job_key_length(RebuildJob& job, int16_t key_length) {
    const NtxGeometry g = ntx_geometry(key_length);
    job.key_length = key_length;
    job.item_size = g.item_size;
    job.max_items = g.max_items;
    // The sort compares the keys as the index stores them: key_length bytes, also where the
    // expression gives another length (a date field whose descriptor is not 8 bytes long).
    job.sort_key_length = key_length;
}

char* i4rebuild_key(const RebuildJob& job, char* program) {
    char* key = job.key_as_number ? e4key_number(program) : e4key(program);
    if (key == nullptr) return nullptr;
    // A key of varying length (an IIF whose branches differ) is padded, so that the sort
    // never reads what an earlier evaluation left behind.
    int32_t len = e4len();
    if (len < job.sort_key_length) std::memset(key + len, ' ', size_t(job.sort_key_length - len));
    return key;
}

int16_t i4rebuild_setup(RebuildJob& job) {
    const int16_t index = job.index;
    // The old program is replaced only by one that compiles.
    char* program = nullptr;
    if (e4parse(i4slot(index)->header.key_expr, &program) < 0) return -1;
    IndexSlot* ix = i4slot(index);
    u4free(ix->key_program);
    ix->key_program = program;
    const int16_t rc = i4prepare(job, program);
    // What the evaluation gave is the index's from now on, also where the header it asks for
    // is refused: a failed rebuild leaves it so.
    if (job.key_type != 0) {
        ix = i4slot(index);
        ix->header = job.header;
        ix->key_type = job.key_type;
    }
    if (rc < 0) return -1;
    return i4rebuild_key(job, program) == nullptr ? int16_t(-1) : int16_t(0);
}
