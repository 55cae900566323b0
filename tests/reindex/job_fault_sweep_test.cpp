// The whole job under faults: open, pack with the index rebuild (spilling to a spool file),
// close, each platform call of the job failing in turn, with every fault kind the double
// offers. Every run ends with a clear report and the driver's result, leaks no file handle and
// no spool file; a run that succeeds leaves the table and index exactly right, and one that
// fails leaves them as they were or a journal from which the next run finishes them exactly.
#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "fault_sweep.h"
#include "pack_job.h"
#include "rebuild_fixture.h"

namespace {

const std::string kDone = "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n";

// What the tool ends with: its status and standard output.
struct JobEnd {
    int status;
    std::string out;
};

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

class JobFaultSweepTest : public RebuildTest {
  protected:
    void SetUp() override {
        // Every run syncs its files: in a memory file system the sweep takes a fraction of a
        // second instead of many.
        const char* was = std::getenv("TMPDIR");
        std::string saved = was != nullptr ? was : "";
        if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
        RebuildTest::SetUp();
        if (was != nullptr)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // 1000 records of a 10-byte key, every fourth deleted, in an arena of 20000 bytes: the
    // rebuild takes its small buffer and spills its runs to a spool file.
    void prepare() {
        // A run that ended the program (in a child) is checked on the files it left.
        if (ended_program_) {
            ended_program_ = false;
            expect_kept_records_held();
            EXPECT_TRUE(spool_files().empty());
            expect_finished_exactly();
        }
        if (after_.empty()) {
            // The job's two ends, uninterrupted.
            write_files();
            before_ = folder_files(dir_);
            PackJob uninterrupted = pack_job();
            ASSERT_EQ(uninterrupted.run(), 0);
            after_ = folder_files(dir_);
        }
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        os::set_clock(pack_job().clock);
        screen::push_keys({13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13});
        ASSERT_EQ(m4setup(20000, 0, 1), 20000);
        write_files();
        descriptors_ = open_descriptors();
    }
    PackJob pack_job() const {
        PackJob j;
        j.dir = dir_;
        j.indexes = {"t"};
        j.arena = 20000;
        j.sort_memory = 0;
        return j;
    }
    // Whatever a run left: as before it (nothing began), as after an uninterrupted job, or a
    // journal from which the next job finishes exactly.
    void expect_finished_exactly() {
        EXPECT_EQ(check_stopped_job(pack_job(), before_, after_, folder_files(dir_)), "");
    }
    void write_files() {
        std::vector<std::string> keys;
        for (int i = 0; i < records_; ++i)
            keys.push_back(std::to_string((i * 7919) % records_ + 10000));
        std::vector<int> deleted;
        for (int i = 1; i <= records_; i += 4)
            deleted.push_back(i);
        DbfBuilder table = keys_table(10, keys, deleted);
        if (padding_ > 0) {
            // A field beside the key that makes the table as long as asked.
            table = DbfBuilder();
            table.field("K", 'C', 10).field("P", 'C', padding_);
            for (int i = 0; i < records_; ++i)
                table.row({keys[size_t(i)], "p" + std::to_string(i)}, i % 4 == 0 ? '*' : ' ');
        }
        table.write(path("t.dbf"));
        write_index(path("t.ntx"), "K", 10);
        record_length_ = table.record_length();
        header_length_ = table.computed_header_length();
        kept_.clear();
        for (const std::string& r : table.records())
            if (r[0] == ' ') kept_.push_back(r);
    }

    // The job as the driver runs it.
    static JobEnd job() {
        if (d4open_excl("t") != 0) return {255, " DATABASE NOT FOUND\n"};
        int16_t index = i4open("t");
        if (index != 0) return {255, " INDEX NOT FOUND\n"};
        i4select(index);
        int16_t packed = d4pack();
        int16_t closed = d4close_all();
        if (packed != 0 || closed != 0) return {1, " PACK FAILED\n"};
        return {0, kDone};
    }

    std::vector<std::string> table_records() const {
        std::vector<unsigned char> b = read_file(path("t.dbf"));
        std::vector<std::string> out;
        for (size_t at = size_t(header_length_); at + size_t(record_length_) <= b.size();
             at += size_t(record_length_))
            out.emplace_back(b.begin() + long(at), b.begin() + long(at) + record_length_);
        return out;
    }

    void expect_kept_records_held() const {
        std::vector<std::string> held = table_records();
        std::set<std::string> present(held.begin(), held.end());
        size_t missing = 0;
        for (const std::string& r : kept_)
            missing += present.count(r) == 0;
        EXPECT_EQ(missing, 0u) << "kept records lost";
    }

    // What must hold after every run, whatever failed.
    void check(const JobEnd& end, const std::string& report, os::Op failed = os::Op::count_) {
        std::vector<std::string> held = table_records();
        expect_kept_records_held();
        // Only a failed removal leaves the spool file; the engine does not report it.
        if (failed == os::Op::remove) {
            for (const std::string& name : spool_files())
                std::filesystem::remove(path(name));
        }
        EXPECT_TRUE(spool_files().empty());
        // The tool ends at once after a start-up failure, and the system closes its files;
        // after a pack, whatever its result, the close has given every file back.
        if (end.status == 255) engine_reset();
        EXPECT_EQ(open_descriptors(), descriptors_) << "a file handle leaked";
        // A writeback is only advice to the disk: refused, it changes nothing the user sees.
        if (failed == os::Op::writeback) {
            EXPECT_EQ(end.status, 0);
            EXPECT_EQ(report, "");
        }
        if (end.status == 0) {
            EXPECT_EQ(end.out, kDone);
            EXPECT_EQ(held, kept_);
            std::vector<KeyRec> expected;
            for (size_t i = 0; i < kept_.size(); ++i)
                expected.push_back({kept_[i].substr(1, 10), int32_t(i + 1)});
            std::stable_sort(expected.begin(), expected.end(),
                             [](const KeyRec& a, const KeyRec& b) { return a.key < b.key; });
            EXPECT_EQ(ntx_keys(path("t.ntx")), expected);
            EXPECT_EQ(compare_files(after_, folder_files(dir_)), "");
            ++succeeded_;
            return;
        }
        EXPECT_NE(report.find("Error Number:"), std::string::npos) << report;
        if (end.status == 1) {
            EXPECT_EQ(end.out, " PACK FAILED\n");
        } else {
            EXPECT_EQ(end.status, 255);
            EXPECT_TRUE(end.out == " DATABASE NOT FOUND\n" || end.out == " INDEX NOT FOUND\n")
                << end.out;
        }
        expect_finished_exactly();
    }

    // Every call of the job failed in turn, with each fault kind that counts bytes.
    void sweep_every_call() {
        for (os::Fault fault : {os::Fault::fail, os::Fault::short_count}) {
            SCOPED_TRACE(fault == os::Fault::fail ? "fail" : "short count");
            JobEnd end{};
            SweepOptions options;
            options.fault = fault;
            // A table length that cannot be measured ends the program (error 950).
            options.ends_program = [&](os::Op op, int) {
                ended_program_ = op == os::Op::length;
                return ended_program_;
            };
            int calls =
                sweep_faults([&] { prepare(); },
                             [&] {
                                 end = job();
                                 return end.status;
                             },
                             [&](const SweepRun& run) { check(end, run.report, run.op); }, options);
            EXPECT_GT(calls, 60);  // the whole job, not a run that stopped early
            prepare();             // checks the last run when it ended the program
        }
    }

    // 1000 records of 11 bytes, or (with padding) records as much longer.
    int records_ = 1000, padding_ = 0;
    int record_length_ = 0, header_length_ = 0, descriptors_ = 0, succeeded_ = 0;
    bool ended_program_ = false;
    std::vector<std::string> kept_;
    FileImages before_, after_;
};

TEST_F(JobFaultSweepTest, EveryCallFailsInTurn) {
    sweep_every_call();
}

// A table past 1 MB: the pack builds the index's keys as it moves the records, and whatever
// fails meanwhile (a spool write, a read, a sync) ends as it ends when the rebuild reads the
// table.
TEST_F(JobFaultSweepTest, EveryCallFailsInTurnWhileThePackBuildsTheKeys) {
    records_ = 1500;
    padding_ = 690;  // 1,051,500 bytes of records, whose keys spill in two runs
    sweep_every_call();
}

TEST_F(JobFaultSweepTest, EveryLockRefusedInTurn) {
    // A lock refused as held by another program is waited out; lack of lock support counts as
    // locked or unlocked; anything else fails the job.
    prepare();
    os::clear_faults();
    ASSERT_EQ(job().status, 0);
    EXPECT_GE(os::calls(os::Op::create), 1);  // the rebuild spilled to a spool file
    const int locks = os::calls(os::Op::lock), unlocks = os::calls(os::Op::unlock);
    ASSERT_GT(locks, 0);
    for (os::Fault fault : {os::Fault::errno13, os::Fault::errno22, os::Fault::errno_other}) {
        for (os::Op op : {os::Op::lock, os::Op::unlock}) {
            for (int nth = 1; nth <= (op == os::Op::lock ? locks : unlocks); ++nth) {
                SCOPED_TRACE(std::string(op_name(op)) + " " + std::to_string(nth) + " refused (" +
                             std::to_string(int(fault)) + ")");
                prepare();
                os::clear_faults();
                os::inject(op, nth, fault);
                JobEnd end{};
                std::string report = reported([&] { end = job(); });
                check(end, report);
                bool tolerated = fault == os::Fault::errno22 ||
                                 (fault == os::Fault::errno13 && op == os::Op::lock);
                if (tolerated) {
                    EXPECT_EQ(end.status, 0) << report;
                }
            }
        }
    }
}

TEST_F(JobFaultSweepTest, EveryAllocationFailsInTurn) {
    // No memory ends the program (error 900 or 920) or fails the job, each run in a child of
    // the test; either way the files keep every kept record and no spool file.
    prepare();
    os::clear_faults();
    ASSERT_EQ(job().status, 0);
    const int allocs = os::calls(os::Op::alloc);
    ASSERT_GT(allocs, 0);
    for (int nth = 1; nth <= allocs; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
        prepare();
        os::clear_faults();
        os::inject(os::Op::alloc, nth, os::Fault::fail);
        EXPECT_EXIT(
            {
                JobEnd end = job();
                os::exit(end.status);
            },
            [](int status) {
                return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1 ||
                                             WEXITSTATUS(status) == 255);
            },
            "");
        expect_kept_records_held();
        EXPECT_TRUE(spool_files().empty());
    }
}

}  // namespace
