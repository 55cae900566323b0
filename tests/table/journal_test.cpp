// The pack's journal: a stopped pack is finished by the next exclusive open (or the next pack)
// exactly, with the indexes it named; a journal that does not match its table is refused with
// nothing changed; a stop signal ends the pack at a durable point; the locks are held until
// the close has put everything on the disk and removed the journal.
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../reindex/rebuild_fixture.h"
#include "engine/table/journal_format.h"
#include "index_files.h"
#include "other_program.h"
#include "pack_job.h"
#include "table_test.h"

namespace {

constexpr int64_t kLockBase = 1000000000;

// 1200 records of 300 bytes with keys out of order, one in every (from the second) and a run
// removed; an arena of 12000 bytes moves 40 at a time.
DbfBuilder table_of(int every = 3, int n = 1200) {
    DbfBuilder b;
    b.field("N", 'C', 6).field("M", 'C', 4).field("P", 'C', 289);
    for (int i = 0; i < n; ++i) {
        const bool gone = i % every == 1 || (i >= 100 && i < 130);
        b.row({"r" + std::to_string((i * 7919) % n + 1), std::to_string(i % 97),
               std::string(size_t(1 + i % 280), char('a' + i % 26))},
              gone ? '*' : ' ');
    }
    return b;
}

class JournalTest : public TableTest {
  protected:
    void SetUp() override {
        in_memory_folder([&] { TableTest::SetUp(); });
        job_.dir = dir_;
        job_.indexes = {"t", "u"};
        job_.arena = 12000;
    }
    std::string journal() const { return path("T.DBF.PKJ"); }
    // Writes the files and runs the job uninterrupted: the files before and after it.
    void write_files(const DbfBuilder& b = table_of()) {
        b.write(path("t.dbf"));
        write_index(path("t.ntx"), "N", 6);
        write_index(path("u.ntx"), "M", 4);
    }
    void run_uninterrupted(const DbfBuilder& b = table_of()) {
        write_files(b);
        before_ = folder_files(dir_);
        std::vector<os::IoEvent> record;
        ASSERT_EQ(job_.run(&record), 0);
        after_ = folder_files(dir_);
        put_files(dir_, before_);
        journal_writes_ = 0;
        for (const os::IoEvent& e : record)
            journal_writes_ += e.kind == os::IoEvent::write && e.file == absolute_path(journal());
        ASSERT_GE(journal_writes_, 12);
    }
    // A stop late in the moves: records have moved into places that were others', and both
    // progress slots hold a record.
    int late() const { return journal_writes_ * 2 / 3; }
    // Runs the job in a child process, stopped as the nth write of the journal's file begins
    // (by a fault there, or by a signal): the files it leaves.
    void stop_at_journal_write(int nth) {
        EXPECT_EXIT(
            {
                os::inject_on("T.DBF.PKJ", os::Op::write, nth, os::Fault::fail);
                job_with_faults_planned();
                os::exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
    // The job as PackJob::run, but with the faults planned beforehand kept.
    int job_with_faults_planned() {
        screen::end_input();
        m4setup(job_.arena, 0, 1);
        os::set_clock(job_.clock);
        if (d4open_excl("t") < 0) return 255;
        for (const std::string& name : job_.indexes)
            if (i4open(name.c_str()) < 0) return 255;
        const int16_t packed = d4pack();
        const int16_t closed = d4close_all();
        return packed == 0 && closed == 0 ? 0 : 1;
    }
    PackJob job_;
    FileImages before_, after_;
    int journal_writes_ = 0;
};

TEST_F(JournalTest, AStoppedPackIsFinishedByTheNextOpenAndItsIndexesByTheNextPack) {
    run_uninterrupted();
    // Stopped in the moves: the table is half packed.
    stop_at_journal_write(late());
    ASSERT_TRUE(file_exists(journal()));
    const FileImages stopped = folder_files(dir_);
    // The open alone finishes the moves, the cut and the count: no record is there twice.
    ASSERT_EQ(d4open_excl("t"), 0);
    const std::string t = folder_files(dir_).at(absolute_path(path("t.dbf")));
    const std::string& packed = after_.at(absolute_path(path("t.dbf")));
    ASSERT_EQ(t.size(), packed.size());
    EXPECT_EQ(t.substr(4), packed.substr(4));  // all but the date
    EXPECT_TRUE(file_exists(journal()));       // until the close
    engine_reset();
    // The next job, given only one of the two indexes the stopped pack rebuilt, rebuilds both,
    // each from the header the stopped pack found: the files are those of an uninterrupted job.
    put_files(dir_, stopped);
    job_.indexes = {"t"};
    ASSERT_EQ(job_.run(), 0);
    EXPECT_EQ(compare_files(after_, folder_files(dir_)), "");
}

TEST_F(JournalTest, APackAfterAnOpenThatDidNotFinishItFinishesItFirst) {
    // A table opened shared, then packed: the pack finds the journal and finishes it first.
    run_uninterrupted();
    stop_at_journal_write(4);
    ASSERT_TRUE(file_exists(journal()));
    m4setup(12000, 0, 1);
    os::set_clock(job_.clock);
    ASSERT_EQ(d4open("t"), 0);
    ASSERT_EQ(i4open("t"), 0);
    ASSERT_EQ(i4open("u"), 1);
    ASSERT_EQ(d4pack(), 0);
    ASSERT_EQ(d4close_all(), 0);
    EXPECT_EQ(compare_files(after_, folder_files(dir_)), "");
}

TEST_F(JournalTest, AnIndexMadeAnewSinceTheStopIsRebuiltFromItsOwnHeader) {
    // The index on M replaced by one on N after the stop: the next job rebuilds it as the new
    // index it is, and the other from the header the stopped pack found.
    run_uninterrupted();
    stop_at_journal_write(late());
    write_index(path("u.ntx"), "N", 6);
    const FileImages stopped = folder_files(dir_);
    FileImages fresh = before_;
    fresh[absolute_path(path("u.ntx"))] = stopped.at(absolute_path(path("u.ntx")));
    put_files(dir_, fresh);
    ASSERT_EQ(job_.run(), 0);
    const FileImages expected = folder_files(dir_);
    put_files(dir_, stopped);
    ASSERT_EQ(job_.run(), 0);
    EXPECT_EQ(compare_files(expected, folder_files(dir_)), "");
}

TEST_F(JournalTest, AStoppedPackCopiedToAnotherFolderIsFinishedThere) {
    // The files of a stopped pack copied elsewhere (to a disk with room, say): the next job
    // there finishes it exactly with the indexes there, and leaves the old copies alone.
    run_uninterrupted();
    stop_at_journal_write(late());
    const FileImages stopped = folder_files(dir_);
    const std::string moved = path("moved");
    std::filesystem::create_directory(moved);
    auto by_name = [](const FileImages& files) {
        std::map<std::string, std::string> out;
        for (const auto& [name, bytes] : files)
            out[name.substr(name.rfind('/') + 1)] = bytes;
        return out;
    };
    for (const auto& [name, bytes] : by_name(stopped))
        write_file(moved + "/" + name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    PackJob there = job_;
    there.dir = moved;
    ASSERT_EQ(there.run(), 0);
    EXPECT_EQ(by_name(folder_files(moved)) == by_name(after_), true);
    EXPECT_EQ(compare_files(stopped, folder_files(dir_)), "");
}

TEST_F(JournalTest, AJournalThatDoesNotMatchItsTableIsRefusedWithNothingChanged) {
    run_uninterrupted();
    stop_at_journal_write(late());
    const FileImages stopped = folder_files(dir_);
    const std::string dbf = absolute_path(path("t.dbf")), pkj = absolute_path(journal());
    struct Case {
        const char* what;
        std::function<void(FileImages&)> change;
        std::string why;
    };
    const Case cases[] = {
        {"its header sector damaged", [&](FileImages& f) { f[pkj][20] ^= 1; },
         "the journal is damaged"},
        {"its index section damaged", [&](FileImages& f) { f[pkj][600] ^= 1; },
         "the journal is damaged"},
        {"another table's header",
         [&](FileImages& f) { f[dbf][32] = 'X'; },  // the first field's name
         "the table's header is not the one it packed"},
        {"another record layout", [&](FileImages& f) { f[dbf][32 + 16] = 7; },
         "it was written for another header or record length"},
        {"records appended since",
         [&](FileImages& f) { f[dbf].insert(f[dbf].size() - 1, std::string(300, ' ')); },
         "the table has changed since the pack stopped"},
        {"the table put back from its copy", [&](FileImages& f) { f[dbf] = before_.at(dbf); },
         "the table has changed since the pack stopped"},
        {"another count in its header", [&](FileImages& f) { f[dbf][5] ^= 1; },
         "the table has changed since the pack stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileImages changed = stopped;
        c.change(changed);
        put_files(dir_, changed);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13});
        int16_t rc = 0;
        std::string err = reported([&] { rc = d4open_excl("t"); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, error_screen(200, "File is not a Database:",
                                    {"T.DBF", "The journal of a stopped pack does not match it:",
                                     "T.DBF.PKJ", c.why}));
        EXPECT_EQ(compare_files(changed, folder_files(dir_)), "");
        EXPECT_EQ(table_state.list, -1);  // the table is closed again
    }
}

TEST_F(JournalTest, AJournalWhosePackNeverBeganIsRemoved) {
    // A stop before the journal's header sector landed leaves the table untouched: such a
    // journal (empty, short, or its header sector blank) is removed and the job packs afresh.
    run_uninterrupted();
    for (size_t size : {size_t(0), size_t(300), size_t(4096)}) {
        SCOPED_TRACE(size);
        FileImages unbegun = before_;
        unbegun[absolute_path(journal())] = std::string(size, '\0');
        if (size == 4096) unbegun[absolute_path(journal())][700] = 'x';  // its index section
        put_files(dir_, unbegun);
        ASSERT_EQ(job_.run(), 0);
        EXPECT_EQ(compare_files(after_, folder_files(dir_)), "");
    }
}

TEST_F(JournalTest, TheNewestProgressRecordTornFallsBackToTheOneBefore) {
    // A stop while the newest progress record was being made durable (its sync failed: nothing
    // was written after it), with its sector torn on the disk, or with its staged records not
    // all landed (one sync makes both durable). The record before, in the other slot with its
    // own staging area, holds, and the next job finishes exactly. With few records removed,
    // chunk after chunk is staged.
    run_uninterrupted(table_of(50));
    struct Case {
        const char* what;
        int64_t offset;  // of the byte torn, from the newest slot's sector
    };
    const Case cases[] = {
        {"the record's sector torn", 100},
        {"its first staged record torn", kPkjSector + 1},
        {"its last staged record torn", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool tried = false;
        // The journal's syncs: its index section, its header, then one for each record.
        for (int nth = 4; nth < 40 && !tried; ++nth) {
            put_files(dir_, before_);
            EXPECT_EXIT(
                {
                    os::inject_on("T.DBF.PKJ", os::Op::sync, nth, os::Fault::fail);
                    job_with_faults_planned();
                    os::exit(0);
                },
                testing::ExitedWithCode(0), "");
            FileImages stopped = folder_files(dir_);
            std::string& pkj = stopped[absolute_path(journal())];
            PkjHeader h;
            ASSERT_TRUE(pkj_header_decode(reinterpret_cast<const uint8_t*>(pkj.data()), &h));
            const PkjLayout l = pkj_layout(h);
            PkjSlot slot[2];
            bool whole = true;
            for (int s = 0; s < 2; ++s)
                whole = whole &&
                        pkj_slot_decode(reinterpret_cast<const uint8_t*>(pkj.data() + l.slot_at[s]),
                                        &slot[s]);
            const int newest = slot[1].sequence > slot[0].sequence ? 1 : 0;
            if (!whole || slot[newest].staged_kept == 0 || slot[1 - newest].staged_kept == 0)
                continue;
            tried = true;
            SCOPED_TRACE("the journal's sync " + std::to_string(nth) + " failed");
            const int64_t last_staged =
                kPkjSector + int64_t(slot[newest].staged_kept) * h.record_length - 1;
            const int64_t at = l.slot_at[newest] + (c.offset < 0 ? last_staged : c.offset);
            pkj[size_t(at)] = char(~pkj[size_t(at)]);
            put_files(dir_, stopped);
            ASSERT_EQ(job_.run(), 0);
            EXPECT_EQ(compare_files(after_, folder_files(dir_)), "");
        }
        EXPECT_TRUE(tried) << "no stop left two staged records";
    }
}

TEST_F(JournalTest, AStopSignalEndsThePackAtADurablePoint) {
    // The signal comes while the records move; the pack makes its progress durable at the next
    // chunk, says so and ends as the signal ends a program; the next job finishes exactly.
    run_uninterrupted();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(os::signal_name(sig));
        put_files(dir_, before_);
        EXPECT_EXIT(
            {
                static NoticeConsole console;
                u4notice_hook(u4notice_console, &console);
                os::raise_at(os::Op::write, 8, sig);
                job_with_faults_planned();
                os::exit(0);
            },
            testing::KilledBySignal(sig),
            std::string("stopped by ") + os::signal_name(sig) +
                "; the pack is not finished: the next pack of this table finishes it\n");
        ASSERT_TRUE(file_exists(journal()));
        ASSERT_EQ(job_.run(), 0);
        EXPECT_EQ(compare_files(after_, folder_files(dir_)), "");
    }
}

TEST_F(JournalTest, AStopSignalThatTheProgramIgnoresChangesNothing) {
    run_uninterrupted();
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            os::raise_at(os::Op::write, 8, SIGHUP);
            os::exit(job_with_faults_planned());
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(compare_files(after_, folder_files(dir_)), "");
}

TEST_F(JournalTest, LocksAreHeldUntilTheCloseHasRemovedTheJournal) {
    write_files();
    m4setup(12000, 0, 1);
    ASSERT_EQ(d4open_excl("t"), 0);
    ASSERT_EQ(i4open("t"), 0);
    ASSERT_EQ(d4pack(), 0);
    {
        // Another program finds the table's append byte and the index's lock taken.
        OtherProgram table(path("t.dbf")), index(path("t.ntx"));
        EXPECT_FALSE(table.lock(kLockBase, 1));
        EXPECT_FALSE(index.lock(kLockBase, 1));
    }
    os::clear_faults();
    os::trace_calls(true);
    ASSERT_EQ(d4close_all(), 0);
    os::trace_calls(false);
    // The index synced before its lock goes; the table's header written and synced, then the
    // journal removed and its folder synced, and only then the table's locks let go.
    const std::vector<os::Op> calls = os::traced_calls();
    const std::vector<os::Op> tail(calls.end() - 7, calls.end());
    EXPECT_EQ(tail, (std::vector<os::Op>{os::Op::write, os::Op::sync, os::Op::close, os::Op::remove,
                                         os::Op::sync, os::Op::unlock, os::Op::close}));
    const auto index_unlock = std::find(calls.begin(), calls.end(), os::Op::unlock);
    ASSERT_NE(index_unlock, calls.end());
    EXPECT_EQ(*(index_unlock - 1), os::Op::sync);
    EXPECT_FALSE(file_exists(journal()));
    OtherProgram table(path("t.dbf"));
    EXPECT_TRUE(table.lock(kLockBase, 1));
}

TEST_F(JournalTest, ASecondPackBeforeTheCloseEndsTheFirstOnesJournalFirst) {
    // The first pack's files are made durable and its journal removed before the second one
    // writes its own; the close leaves the table as two jobs in a row leave it.
    write_files();
    before_ = folder_files(dir_);
    ASSERT_EQ(job_.run(), 0);
    ASSERT_EQ(job_.run(), 0);
    const FileImages twice = folder_files(dir_);
    put_files(dir_, before_);
    m4setup(12000, 0, 1);
    os::set_clock(job_.clock);
    ASSERT_EQ(d4open_excl("t"), 0);
    ASSERT_EQ(i4open("t"), 0);
    ASSERT_EQ(i4open("u"), 1);
    ASSERT_EQ(d4pack(), 0);
    EXPECT_TRUE(file_exists(journal()));
    ASSERT_EQ(d4pack(), 0);
    ASSERT_EQ(d4close_all(), 0);
    EXPECT_EQ(compare_files(twice, folder_files(dir_)), "");
}

TEST_F(JournalTest, APackRefusedBeforeItsFirstMoveLeavesTheTableByteForByte) {
    // Refused by its pre-check (a key that cannot be built, a journal that cannot be created,
    // a record length that disagrees with the fields), the pack leaves the table and its index
    // as they were, and the close writes nothing into them.
    struct Case {
        const char* what;
        std::function<void()> set_up;
        int16_t code;
    };
    const Case cases[] = {
        {"the journal cannot be created",
         [&] { os::inject_on("T.DBF.PKJ", os::Op::create, 1, os::Fault::fail); }, kErrCreate},
        {"no room for the journal",
         [&] { os::inject_on("T.DBF.PKJ", os::Op::write, 1, os::Fault::fail); }, kErrWrite},
        {"no memory for the rebuild",
         [&] {
             m4setup(3000, 0, 1);
             os::set_physical_memory(1);
         },
         kErrSortMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        write_files();
        const FileImages files = folder_files(dir_);
        screen::push_keys({13});
        ASSERT_EQ(d4open_excl("t"), 0);
        ASSERT_EQ(i4open("t"), 0);
        os::clear_faults();
        c.set_up();
        std::string err = reported([&] { EXPECT_EQ(d4pack(), -1); });
        EXPECT_EQ(error_state.last_error, c.code) << err;
        os::clear_faults();
        EXPECT_EQ(d4close_all(), 0);
        EXPECT_EQ(compare_files(files, folder_files(dir_)), "");
    }
}

}  // namespace
