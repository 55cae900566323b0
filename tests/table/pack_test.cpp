// Pack: records whose flag is not a blank leave the table in place; the file is cut behind
// the last kept record and ends in one 0x1A byte.
#include <algorithm>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "index_files.h"
#include "other_program.h"
#include "pack_job.h"
#include "run_process.h"
#include "table_test.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PackTest : public TableTest {
  protected:
    // Packs the table in name, checks the file against the records that were kept, closes
    // it and checks header bytes 1 to 7; returns the number of records kept.
    void pack_and_check(const std::string& name, int32_t header_length, int32_t record_length) {
        Bytes before = read_file(path(name));
        std::vector<std::string> kept;
        for (size_t at = size_t(header_length); at + size_t(record_length) <= before.size();
             at += size_t(record_length)) {
            if (before[at] == ' ')
                kept.emplace_back(before.begin() + long(at),
                                  before.begin() + long(at) + record_length);
        }
        ASSERT_GE(d4open_excl(name.c_str()), 0);
        ASSERT_EQ(d4pack(), 0);
        Bytes after = read_file(path(name));
        ASSERT_EQ(after.size(), size_t(header_length) + kept.size() * size_t(record_length) + 1);
        // The new count is on the disk as soon as the file is cut; the rest of the header is
        // as it was until the close.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4, after.begin()));
        EXPECT_EQ(after[4] | after[5] << 8 | after[6] << 16 | uint32_t(after[7]) << 24,
                  kept.size());
        EXPECT_TRUE(
            std::equal(before.begin() + 8, before.begin() + header_length, after.begin() + 8));
        for (size_t i = 0; i < kept.size(); ++i) {
            std::string got(after.begin() + header_length + long(i) * record_length,
                            after.begin() + header_length + long(i + 1) * record_length);
            ASSERT_EQ(got, kept[i]) << "record " << i + 1;
        }
        EXPECT_EQ(after.back(), 0x1A);
        EXPECT_EQ(d4recno(), 1);
        EXPECT_EQ(d4current()->lock_state, 1);  // held until the close
        EXPECT_EQ(std::string(d4current()->current_record, size_t(record_length)),
                  std::string(size_t(record_length), ' '));

        const int64_t when = 1709640000;  // 2024-03-05 12:00 UTC
        os::set_clock(when);
        ASSERT_EQ(d4close(), 0);
        after = read_file(path(name));
        std::tm day = local_day(when);
        EXPECT_EQ(after[1], day.tm_year & 0xFF);
        EXPECT_EQ(after[2], day.tm_mon + 1);
        EXPECT_EQ(after[3], day.tm_mday);
        uint32_t count = after[4] | after[5] << 8 | after[6] << 16 | uint32_t(after[7]) << 24;
        EXPECT_EQ(count, kept.size());
        EXPECT_EQ(after[0], before[0]);
        EXPECT_TRUE(
            std::equal(before.begin() + 8, before.begin() + header_length, after.begin() + 8));
        kept_ = int32_t(kept.size());
    }
    int32_t kept_ = -1;
};

TEST_F(PackTest, EveryFixture) {
    struct Fixture {
        const char* file;
        int32_t header_length, record_length, kept;
    };
    const Fixture fixtures[] = {
        {"afox5.dbf", 456, 50, 2},    {"ndx-char.dbf", 65, 79, 28}, {"ndx-date.dbf", 65, 9, 297},
        {"ndx-num.dbf", 65, 11, 594}, {"ntx-char.dbf", 65, 79, 68}, {"rooms.dbf", 97, 21, 42},
        {"test.dbf", 193, 279, 2},    {"types.dbf", 129, 25, 4},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.file);
        copy_fixture(f.file, path(f.file));
        pack_and_check(f.file, f.header_length, f.record_length);
        EXPECT_EQ(kept_, f.kept);
    }
}

DbfBuilder numbered(int count, const std::string& flags = "") {
    DbfBuilder b;
    b.field("N", 'C', 6).field("V", 'N', 5, 1);
    for (int i = 0; i < count; ++i) {
        char flag = i < int(flags.size()) ? flags[size_t(i)] : ' ';
        b.row({"rec" + std::to_string(i + 1), std::to_string(i)}, flag);
    }
    return b;
}

TEST_F(PackTest, Shapes) {
    struct Case {
        const char* what;
        DbfBuilder table;
        int32_t kept;
    };
    std::string every_third;
    for (int i = 0; i < 20000; ++i)
        every_third += i % 3 == 1 ? '*' : ' ';
    Case cases[] = {
        {"no records", numbered(0), 0},
        {"no records, no end byte", numbered(0).tail({}), 0},
        {"nothing deleted, bytes after the last record", numbered(4).tail({0x1A, 0x0A, 'x'}), 4},
        {"nothing deleted, no end byte", numbered(4).tail({}), 4},
        {"records 2 and 4 of 5 deleted", numbered(5, " * * "), 3},
        {"every record deleted", numbered(3, "***"), 0},
        {"flags other than blank and *", numbered(6, " Dx\x01\x7f "), 2},
        {"a NUL flag", numbered(3, std::string(" \0 ", 3)), 2},
        {"more records than one chunk", numbered(20000, every_third), 20000 - 6667},
        {"last record cut short", numbered(3, " * ").tail({'+', 'a', 'b', 'c'}), 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.table.write(path("t.dbf"));
        pack_and_check("t.dbf", c.table.computed_header_length(), c.table.record_length());
        EXPECT_EQ(kept_, c.kept);
    }
}

TEST_F(PackTest, ChunksMoveAtTheReadAndWritePositions) {
    // Records of 12 bytes: one chunk holds 5376 of them (64512 bytes of arena).
    std::string flags(12000, ' ');
    for (size_t i = 0; i < flags.size(); i += 7)
        flags[i] = '*';
    DbfBuilder b = numbered(12000, flags);
    b.write(path("t.dbf"));
    os::clear_faults();
    pack_and_check("t.dbf", b.computed_header_length(), b.record_length());
    EXPECT_EQ(kept_, 12000 - 1715);
}

TEST_F(PackTest, PastTheLargeWorkAreaAndWithoutIt) {
    // 100,000 records of 12 bytes, the first deleted: past 1 MB they move in large chunks, a
    // sync for each; without the memory for them, in chunks of the arena as before.
    std::string flags(100000, ' ');
    flags[0] = '*';
    DbfBuilder b = numbered(100000, flags);
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "large work area" : "no memory for it");
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        b.write(path("t.dbf"));
        // The open's own allocations come first.
        os::clear_faults();
        ASSERT_GE(d4open_excl("t.dbf"), 0);
        const int open_allocs = os::calls(os::Op::alloc);
        ASSERT_EQ(d4close(), 0);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        os::clear_faults();
        if (!memory) os::inject(os::Op::alloc, open_allocs + 1, os::Fault::fail);
        pack_and_check("t.dbf", b.computed_header_length(), b.record_length());
        EXPECT_EQ(kept_, 99999);
        if (memory) {
            // The journal written (its two parts and its folder), the one chunk staged (its
            // records, then its progress record), the table and the journal once the moves are
            // done, the cut, and the close's two (the table, and the folder once the journal is
            // gone).
            EXPECT_LE(os::calls(os::Op::sync), 10);
        } else {
            EXPECT_GT(os::calls(os::Op::sync), 2 * 18);  // two for each chunk of 5376 records
        }
    }
}

TEST_F(PackTest, HeaderThatCutsADescriptorIsNotPacked) {
    // Header length 100: two of the three descriptors fit, so the fields give records of 12
    // bytes where the header says 19; moving 12-byte records would tear every 19-byte one.
    DbfBuilder b;
    b.field("A", 'C', 5).field("B", 'C', 6).field("C", 'C', 7).header_length(100);
    b.row({"a1", "b1", "c1"}, '*').row({"a2", "b2", "c2"}).row({"a3", "b3", "c3"});
    b.write(path("cut.dbf"));
    const Bytes before = read_file(path("cut.dbf"));
    ASSERT_GE(d4open_excl("cut"), 0);
    ASSERT_EQ(d4reclen(), 12);
    int16_t rc = 0;
    std::string report = reported([&] { rc = d4pack(); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(report, error_screen(200, "File is not a Database:", {"CUT.DBF"}));
    EXPECT_EQ(read_file(path("cut.dbf")), before);
    // Nor does the close write the count it would measure with the refused length.
    ASSERT_EQ(d4close(), 0);
    EXPECT_EQ(read_file(path("cut.dbf")), before);
}

TEST_F(PackTest, WithoutArenaTwoRecordsPerChunk) {
    m4setup(0, 0, 1);  // no arena at all
    ASSERT_EQ(m4avail(), 0);
    DbfBuilder b = numbered(9, " **  * * ");
    b.write(path("t.dbf"));
    ASSERT_GE(d4open_excl("t"), 0);
    os::clear_faults();
    ASSERT_EQ(d4pack(), 0);
    // The header's count (for its warning), the header for the journal's check of it; then
    // records 1-2, 3-4, 5-6, 7-8, 9.
    EXPECT_EQ(os::calls(os::Op::read), 7);
    ASSERT_EQ(d4close(), 0);
    engine_reset();
    ASSERT_EQ(d4init(), 0);
    b.write(path("t.dbf"));
    m4setup(0, 0, 1);
    pack_and_check("t.dbf", b.computed_header_length(), b.record_length());
    EXPECT_EQ(kept_, 5);
}

TEST_F(PackTest, SmallArenas) {
    DbfBuilder b = numbered(7, "* * * *");
    const int32_t length = b.record_length();
    // Less than one record: the record buffer serves; then one and two records per chunk.
    for (int32_t arena : {length - 1, length + 3, 2 * length + 1}) {
        SCOPED_TRACE(arena);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        b.write(path("t.dbf"));
        m4setup(arena, 0, 1);
        pack_and_check("t.dbf", b.computed_header_length(), length);
        EXPECT_EQ(kept_, 3);
        EXPECT_EQ(m4avail(), arena);  // the arena is whole again
    }
}

TEST_F(PackTest, LockHeldByAnotherProgram) {
    numbered(3, " * ").write(path("t.dbf"));
    ASSERT_EQ(d4open("t"), 0);
    OtherProgram other(path("t.dbf"));
    ASSERT_TRUE(other.lock(1000000002, 1));
    core_state.lock_wait = 0;
    Bytes before = read_file(path("t.dbf"));
    EXPECT_EQ(d4pack(), -2);
    EXPECT_EQ(read_file(path("t.dbf")), before);
    EXPECT_EQ(error_state.last_error, 0);
}

TEST_F(PackTest, PendingChangeIsStoredFirstAndOneThatCannotBeStoredStopsThePack) {
    numbered(3).write(path("t.dbf"));
    ASSERT_EQ(d4open("t"), 0);
    Bytes before = read_file(path("t.dbf"));
    const int16_t length = d4reclen();
    ASSERT_EQ(d4go(2), 0);
    d4current()->current_record[0] = '*';  // record 2 is deleted by the pending change
    d4current()->changed = 1;
    os::clear_faults();
    os::inject(os::Op::write, 1, os::Fault::fail);
    reported([&] { EXPECT_EQ(d4pack(), -1); });
    EXPECT_EQ(error_state.last_error, 160);
    EXPECT_EQ(read_file(path("t.dbf")), before);

    d4current()->changed = 1;
    ASSERT_EQ(d4pack(), 0);
    ASSERT_EQ(d4close(), 0);
    Bytes after = read_file(path("t.dbf"));
    const size_t header = before.size() - 3 * size_t(length) - 1;
    ASSERT_EQ(after.size(), header + 2 * size_t(length) + 1);  // records 1 and 3 are left
    EXPECT_TRUE(std::equal(after.begin() + long(header), after.begin() + long(header) + length,
                           before.begin() + long(header)));
    EXPECT_TRUE(std::equal(after.begin() + long(header) + length, after.end() - 1,
                           before.begin() + long(header) + 2 * length));
}

// Every platform call of a pack fails in turn, and then every read and write comes up short
// in turn. Whatever fails, the pack reports it with the file's name and ends with its locks in
// place and the arena whole; and the files it leaves are as before (no journal), or the next
// job finishes the pack from its journal exactly as an uninterrupted one.
class PackSweepTest : public PackTest {
  protected:
    void SetUp() override {
        in_memory_folder([&] { PackTest::SetUp(); });
    }
    void sweep(const DbfBuilder& b, bool with_index, int32_t arena, int at_least) {
        PackJob job;
        job.dir = dir_;
        job.arena = arena;
        if (with_index) job.indexes = {"t"};
        auto write_files = [&] {
            b.write(path("t.dbf"));
            if (with_index) write_empty_ntx(path("t.ntx"), "A", int16_t(b.record_length() - 1));
        };
        write_files();
        const FileImages before = folder_files(dir_);
        ASSERT_EQ(job.run(), 0);
        const FileImages after = folder_files(dir_);
        int32_t arena_size = 0;
        auto prepare = [&] {
            engine_reset();
            ASSERT_EQ(d4init(), 0);
            write_files();
            if (arena > 0) m4setup(arena, 0, 1);
            arena_size = m4avail();
            os::set_clock(job.clock);
            ASSERT_GE(d4open_excl("t"), 0);
            if (with_index) {
                ASSERT_GE(i4open("t"), 0);
            }
        };
        auto check = [&](const SweepRun& run) {
            EXPECT_EQ(m4avail(), arena_size);
            EXPECT_EQ(d4current()->lock_state, 1);  // the locks stay in place
            // The rebuild reads again after a read that comes up short: the pack stands.
            const bool tolerated =
                with_index && run.fault == os::Fault::short_count && run.op == os::Op::read;
            if (run.op == os::Op::writeback) {
                // Only advice to the disk: refused, it changes nothing the user sees.
                EXPECT_EQ(run.result, 0);
                EXPECT_EQ(run.report, "");
            } else if (tolerated && run.result == 0) {
                EXPECT_EQ(run.report, "");
            } else {
                EXPECT_EQ(run.result, -1);
                int16_t expected = kErrWrite;
                if (run.op == os::Op::seek) expected = kErrSeek;
                if (run.op == os::Op::read) expected = kErrRead;
                if (run.op == os::Op::open) expected = kErrOpen;
                if (run.op == os::Op::create) expected = kErrCreate;
                if (!with_index) {
                    EXPECT_EQ(error_state.last_error, expected);
                }
                // Every report names its file, but the lock's, which names the error number.
                EXPECT_TRUE(run.report.find("T.DBF") != std::string::npos ||
                            run.report.find("T.NTX") != std::string::npos ||
                            (run.op == os::Op::lock &&
                             run.report.find("Locking a File") != std::string::npos))
                    << run.report;
            }
            EXPECT_EQ(check_stopped_job(job, before, after, folder_files(dir_)), "");
        };
        // A table length that cannot be measured is error 950, which ends the program.
        auto ends_program = [](os::Op op, int) { return op == os::Op::length; };
        const int calls = sweep_faults(prepare, [] { return int(d4pack()); }, check,
                                       {os::Fault::fail, ends_program});
        EXPECT_GE(calls, at_least);
        sweep_faults(prepare, [] { return int(d4pack()); }, check, {os::Fault::short_count, {}});
    }
};

TEST_F(PackSweepTest, EveryFailingCallOfAPack) {
    // Records of 40 bytes and an arena of 50: one record per chunk, so that half a read holds
    // less than a record; the second record removed, so that the third is staged.
    DbfBuilder b;
    b.field("A", 'C', 39).row({"one"}).row({"two"}, '*').row({"three"});
    sweep(b, false, 50, 20);
}

TEST_F(PackSweepTest, EveryFailingCallOfAPackWithAnIndex) {
    // The rebuild's calls are in the sweep too; the index fails with the index's name.
    DbfBuilder b;
    b.field("A", 'C', 9).row({"kilo"}).row({"alpha"}, '*').row({"echo"}).row({"bravo"});
    sweep(b, true, 0, 25);
}

}  // namespace
