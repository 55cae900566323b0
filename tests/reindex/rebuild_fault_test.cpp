// The rebuild's memory plan through the arena, and every failure of its table: each reported
// exactly as it should be, the sort freed, the index flushed and unlocked, no spool file left.
#include "engine/reindex/reindex_internal.h"
#include "fault_sweep.h"
#include "rebuild_fixture.h"

namespace {

class RebuildPlanTest : public RebuildTest {
  protected:
    // A table of n records with keys 0001... (00001... past 9999) and a 10-byte key index, opened
    // in an arena of the given size (0: the engine's own). The sort takes at most sort_memory from
    // the system
    // (-1: its usual bound; 0: the arena's plan wherever it fits, spilling as laid out there).
    void start(int n, int32_t arena, int64_t sort_memory = -1) {
        if (arena > 0) {
            ASSERT_EQ(m4setup(arena, 0, 1), arena);
        }
        i4sort_memory(sort_memory);
        // Digits enough that the keys sort in record order.
        open_pair(keys_table(10, numbered(n, n > 9999 ? 5 : 4)), "K", 10);
        arena_before_ = m4avail();
    }
    void expect_whole_index(int n) {
        std::vector<KeyRec> keys = ntx_keys(path("t.ntx"));
        ASSERT_EQ(keys.size(), size_t(n));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(keys[size_t(i)].recno, i + 1);
        EXPECT_EQ(checked_keys(0), n);
    }
    void expect_cleaned_up(bool lock_kept = false) {
        EXPECT_EQ(sort_state.planned_runs, -1);  // the sort is freed
        EXPECT_TRUE(spool_files().empty());
        EXPECT_EQ(i4slot(0)->locked, lock_kept ? -1 : 0);  // the index is flushed and unlocked
        EXPECT_EQ(m4avail(), arena_before_);
    }
    int32_t arena_before_ = 0;
};

struct PlanCase {
    const char* name;
    int32_t arena;  // 0: the engine's 64512 bytes
    int records;
    int32_t io_size;
    int creates;              // spool files made
    int64_t sort_memory = 0;  // what the sort may take from the system; -1: its usual bound
    bool scratch = false;     // the plan runs in the scratch region
};

class PlanTest : public RebuildPlanTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanTest, BufferAndSpool) {
    const PlanCase& c = GetParam();
    start(c.records, c.arena, c.sort_memory);
    os::clear_faults();
    RebuildJob job;
    ASSERT_EQ(i4reindex(-1, &job), 0);
    EXPECT_EQ(job.io_size, c.io_size);
    EXPECT_EQ(os::calls(os::Op::create), c.creates);
    EXPECT_EQ(job.scratch_used, c.scratch);
    expect_whole_index(c.records);
    expect_cleaned_up();
}

INSTANTIATE_TEST_SUITE_P(
    Rebuild, PlanTest,
    ::testing::Values(
        // The engine's arena never has room for the large buffer beside the level buffers.
        PlanCase{"engine arena in memory", 0, 1000, 8192, 0},
        PlanCase{"engine arena spilling", 0, 4000, 8192, 1},
        // With room for the whole sort beside it, the large buffer is taken.
        PlanCase{"large arena", 200000, 1000, 63488, 0},
        // Too little for the sort in memory beside the large buffer: the small one and runs.
        PlanCase{"small buffer with runs", 20000, 1000, 8192, 1},
        // No room for a buffer at all: unbuffered reads and writes.
        PlanCase{"unbuffered", 6000, 120, 0, 0},
        // With the sort's usual memory, a sort that would spill in the arena runs in memory in
        // the scratch region, beside the large buffer; one that fits in the arena stays there.
        PlanCase{"spilling arena sorts in memory", 0, 4000, 63488, 0, -1, true},
        PlanCase{"small buffer arena sorts in memory", 20000, 1000, 63488, 0, -1, true},
        PlanCase{"arena in memory stays", 0, 1000, 8192, 0, -1, false},
        // A bound below the in-memory sort keeps the arena's plan, runs and all (for keys
        // too many for the sort's dictionary).
        PlanCase{"bound below the sort", 0, 70000, 8192, 1, 100000, false}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST_F(RebuildPlanTest, WithoutAnIOBufferTheSideBufferSparesACallPerRecordAndPage) {
    // The arena holds the sort but no I/O buffer: records go through the side buffer and
    // pages through the tree's own, and without them each on its own; the index is the same.
    std::vector<unsigned char> with_side;
    int side_writes = 0;
    for (bool side : {true, false}) {
        SCOPED_TRACE(side ? "side buffer" : "no side buffer");
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        start(120, 6000);
        os::clear_faults();
        if (!side) {
            // The key, the side buffer, the sort's block of few keys, the tree's buffer.
            os::inject(os::Op::alloc, 2, os::Fault::fail);
            os::inject(os::Op::alloc, 4, os::Fault::fail);
        }
        RebuildJob job;
        ASSERT_EQ(i4reindex(-1, &job), 0);
        EXPECT_EQ(job.io_size, 0);
        if (side) {
            EXPECT_LE(os::calls(os::Op::read), 3);
            side_writes = os::calls(os::Op::write);
            with_side = read_file(path("t.ntx"));
        } else {
            EXPECT_GE(os::calls(os::Op::read), 120);
            EXPECT_GT(os::calls(os::Op::write), side_writes);
            EXPECT_EQ(read_file(path("t.ntx")), with_side);
        }
        expect_whole_index(120);
        expect_cleaned_up();
    }
}

TEST_F(RebuildPlanTest, NothingFitsIsError1000WithTheFileName) {
    // No level buffers; level buffers but no sort, and no scratch region from the system.
    for (int32_t arena : {1000, 3200}) {
        SCOPED_TRACE(arena);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13});
        start(120, arena);
        if (arena == 3200) os::inject(os::Op::alloc, 2, os::Fault::fail);  // key, then region
        int16_t rc = 0;
        std::string err = reported([&] { rc = i4reindex(-1); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, error_screen(1000, "Not Enough Memory to Sort", {"T.NTX"}));
        expect_cleaned_up();
    }
}

struct FaultCase {
    const char* name;
    int32_t arena;
    int records;
    os::Op op;
    int nth;  // counted from the start of the rebuild
    os::Fault fault;
    std::string report;
    bool lock_kept = false;  // a header that the flush cannot write keeps the index locked
    // Refuses the side buffer (the 2nd allocation: the compiled key, then the buffer), so
    // that a set-up without an I/O buffer reads each record and writes each page on its own.
    bool no_side_buffer = false;
};

// Each report of a failed system call names its file and ends with the system's reason.
const std::string kSeek =
    error_screen(150, "Seeking to File Position", {"T.DBF", "Invalid argument"});
const std::string kRead = error_screen(140, "Reading from File", {"T.DBF", "Input/output error"});
const std::string kWrite =
    error_screen(160, "Writing to File", {"T.NTX", "No space left on device"});
// The spool file has no name: its report names the folder where it lives.
const std::string kSpoolFolder = "(the current folder)";

const FaultCase kFaults[] = {
    // Seeks: the index header at the lock, then the reader, the writer and the header page.
    {"reader seek", 0, 120, os::Op::seek, 2, os::Fault::fail, kSeek},
    {"writer seek", 0, 120, os::Op::seek, 3, os::Fault::fail,
     error_screen(150, "Seeking to File Position", {"T.NTX", "Invalid argument"})},
    {"header seek", 0, 120, os::Op::seek, 4, os::Fault::fail,
     error_screen(150, "Seeking to File Position", {"T.NTX", "Invalid argument"})},
    // A failing read is shown by the read and again by the reader.
    {"failing record read", 0, 120, os::Op::read, 2, os::Fault::fail, kRead + kRead},
    {"short record read", 6000, 120, os::Op::read, 3, os::Fault::short_count,
     error_screen(140, "Reading from File", {"T.DBF"}), false, true},
    {"short page write", 0, 120, os::Op::write, 1, os::Fault::short_count, kWrite},
    {"short unbuffered page write", 6000, 120, os::Op::write, 2, os::Fault::short_count, kWrite,
     false, true},
    // The file cut behind the root: pages behind it would be taken for the tree's.
    {"failing cut of the index", 0, 120, os::Op::truncate, 1, os::Fault::fail,
     error_screen(160, "Writing to File", {"T.NTX", "Input/output error"})},
    {"short header write", 0, 120, os::Op::write, 2, os::Fault::short_count,
     error_screen(160, "Writing to File", {"T.NTX", "No space left on device"})},
    // The flush at the end writes the header again: its failure fails the rebuild.
    {"failing flush", 0, 120, os::Op::write, 3, os::Fault::fail,
     error_screen(160, "Writing to File", {"T.NTX", "Input/output error"}), true},
    {"no spool file", 20000, 1000, os::Op::create, 0, os::Fault::fail,
     error_screen(100, "Creating File", {"Temporary Working File Create", "Permission denied"})},
    {"short spool write", 20000, 1000, os::Op::write, 1, os::Fault::short_count,
     error_screen(160, "Writing to File",
                  {"Temporary Spool File in", kSpoolFolder, "No space left on device"})},
};

class FaultTest : public RebuildPlanTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ReportedOnceAndCleanedUp) {
    const FaultCase& c = GetParam();
    start(c.records, c.arena, 0);  // the arena's plan, whose calls the cases count
    os::clear_faults();
    os::inject(c.op, c.nth, c.fault);
    if (c.no_side_buffer) os::inject(os::Op::alloc, 2, os::Fault::fail);
    int16_t rc = 0;
    std::string err = reported([&] { rc = i4reindex(-1); });
    os::clear_faults();
    EXPECT_EQ(rc, -1);
    std::string report = c.report;
    if (size_t at = report.find(kSpoolFolder); at != std::string::npos)
        report.replace(at, kSpoolFolder.size(), std::filesystem::current_path().string());
    EXPECT_EQ(err, report);
    expect_cleaned_up(c.lock_kept);
    // The next rebuild puts everything right.
    ASSERT_EQ(i4reindex(-1), 0);
    expect_whole_index(c.records);
}

INSTANTIATE_TEST_SUITE_P(Rebuild, FaultTest, ::testing::ValuesIn(kFaults), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (ch == ' ') ch = '_';
    return n;
});

TEST_F(RebuildPlanTest, RefusedTableLockIsReturnedWithTheSelectionKept) {
    start(3, 0);
    core_state.lock_wait = 0;
    os::inject(os::Op::lock, 1, os::Fault::errno13);
    EXPECT_EQ(i4reindex(-1), -2);
    EXPECT_EQ(table_state.selected, 0);
}

TEST_F(RebuildPlanTest, FailedWriteBackOfTheRecordStopsBeforeTheRebuild) {
    start(3, 0);
    d4go(1);
    d4current()->current_record[1] = 'z';
    d4current()->changed = 1;
    os::inject(os::Op::write, 1, os::Fault::short_count);
    int16_t rc = 0;
    std::string err = reported([&] { rc = i4reindex(-1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_state.last_error, 160) << err;
    EXPECT_EQ(os::calls(os::Op::truncate), 0);  // no index was touched
}

TEST_F(RebuildPlanTest, KeyThatCannotBeBuiltStopsTheRebuild) {
    // Records whose key overflows: the blank record's key is fine, the second record's is not.
    DbfBuilder b;
    b.field("K", 'C', 4).row({"0"}).row({"1"});
    open_pair(b, "STR(VAL(K)*VAL('1e300')*VAL('1e300'),10)", 10);
    arena_before_ = m4avail();
    int16_t rc = 0;
    std::string err = reported([&] { rc = i4reindex(-1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, error_screen(540, "Overflow while Evaluating Expression",
                                {"STR(VAL(K)*VAL('1e300')*VAL('1e300'),10)", "Record 2"}));
    expect_cleaned_up();
}

}  // namespace

// Every platform call of a rebuild failing in turn, with its sort spilling to a spool file: the
// failure is reported, nothing is left behind, the table is untouched, and a rebuild afterwards
// writes the whole index.
TEST_F(RebuildPlanTest, EveryFailingCallIsReportedAndLeavesNothingBehind) {
    const DbfBuilder table = keys_table(10, numbered(400, 4));
    std::vector<unsigned char> before;
    auto prepare = [&] {
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13, 13, 13, 13, 13, 13, 13, 13});
        ASSERT_EQ(m4setup(14000, 0, 1), 14000);  // the small buffer, and the sort spills
        i4sort_memory(0);
        open_pair(table, "K", 10);
        before = read_file(path("t.dbf"));
        arena_before_ = m4avail();
    };
    auto check = [&](const SweepRun& run) {
        SCOPED_TRACE(std::string(op_name(run.op)) + " " + std::to_string(run.nth));
        os::clear_faults();
        // The only call whose failure the rebuild survives: the close of the spool file once
        // its runs are read (it has no name, and nothing of it is kept), and the writeback
        // started on the pages (only advice). A cut of the index that fails is reported like
        // every other failure.
        const bool survived = run.op == os::Op::close || run.op == os::Op::writeback;
        // A read that brings fewer bytes is no failure where more can follow.
        const bool partial = run.fault == os::Fault::short_count && run.op == os::Op::read;
        if (survived) {
            EXPECT_EQ(run.result, 0);
            if (run.op == os::Op::writeback) {
                EXPECT_EQ(run.report, "");
            }
        } else if (partial && run.result == 0) {
            // The records are read whole however the reads come; a spool run's read that comes
            // short fails the sort (below), so whatever succeeds holds every key.
            expect_whole_index(400);
        } else {
            EXPECT_LT(run.result, 0);
            EXPECT_NE(run.report, "");
        }
        EXPECT_EQ(sort_state.planned_runs, -1);
        EXPECT_TRUE(spool_files().empty());
        EXPECT_EQ(m4avail(), arena_before_);
        EXPECT_EQ(read_file(path("t.dbf")), before);
        screen::push_keys({13, 13, 13, 13});
        i4slot(0)->locked = 0;  // a lock whose release failed is given up with the run
        ASSERT_EQ(i4reindex(-1), 0);
        expect_whole_index(400);
    };
    // A table length that cannot be measured is error 950, which ends the program.
    auto ends_program = [](os::Op op, int) { return op == os::Op::length; };
    const int calls = sweep_faults(prepare, [] { return int(i4reindex(-1)); }, check,
                                   {os::Fault::fail, ends_program});
    EXPECT_GE(calls, 10);
    sweep_faults(prepare, [] { return int(i4reindex(-1)); }, check, {os::Fault::short_count, {}});
}
