// lock_holder: another program sharing a table through the engine, for the tests of programs
// running at once. It takes its lock, says "locked" on standard output, holds the lock for a
// while and lets go.
//
//   lock_holder <table> record <r> <milliseconds> [<text>]
//       locks record r; with a text, writes it over the record's first bytes in two halves,
//       the second one only after the wait, so that a reader without the lock would see it
//       half written
//   lock_holder <table> index <index> <milliseconds>
//       locks the index
//   lock_holder <table> append <index> <text>
//       appends a record of text (its deletion flag included) the usual way, waiting for the
//       append lock, with its key added to the index, and closes the table with the new count
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/engine.h"

namespace {

void hold(long milliseconds) {
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int fail(const char* what) {
    std::fprintf(stderr, "lock_holder: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        return fail("usage: lock_holder <table> record|index|append <r or index> <ms or text>");
    std::string kind = argv[2];
    long milliseconds = std::atol(argv[4]);
    if (d4init() < 0 || d4open(argv[1]) < 0) return fail("cannot open the table");
    if (kind == "record") {
        int32_t record = std::atoi(argv[3]);
        if (d4lock(record, 1) != 0) return fail("cannot lock the record");
        std::string text = argc > 5 ? argv[5] : "";
        int32_t half = static_cast<int32_t>(text.size() / 2);
        TableSlot* t = d4current();
        if (d4position(record) < 0 || u4write(t->file_handle, text.data(), half) < 0)
            return fail("cannot write the record");
        hold(milliseconds);
        int32_t at = d4header_length(t) + (record - 1) * t->record_length + half;
        t = d4current();
        if (os::seek(t->file_handle, at) != at ||
            u4write(t->file_handle, text.data() + half, int32_t(text.size()) - half) < 0)
            return fail("cannot write the record");
        return d4close_all() == 0 ? 0 : fail("cannot close the table");
    }
    if (kind == "index") {
        int16_t index = i4open(argv[3]);
        if (index < 0 || i4lock(index, 1) != 0) return fail("cannot lock the index");
        hold(milliseconds);
        return d4close_all() == 0 ? 0 : fail("cannot close the table");
    }
    if (kind == "append") {
        if (i4open(argv[3]) < 0) return fail("cannot open the index");
        std::printf("opened\n");
        std::fflush(stdout);
        TableSlot* t = d4current();
        const std::string text = argv[4];
        std::memset(t->current_record, ' ', size_t(t->record_length));
        std::memcpy(t->current_record, text.data(),
                    std::min(text.size(), size_t(t->record_length)));
        if (d4append() != 0) return fail("cannot append the record");
        return d4close_all() == 0 ? 0 : fail("cannot close the table");
    }
    return fail("the kind is record, index or append");
}
