// ntxcheck as a process: ok on what the rebuild writes and on a real index of another program,
// each planted fault found, nothing written, and its usage and open errors.
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "other_program.h"
#include "spawned_process.h"
#include "strace_faults.h"
#include "tool_fixture.h"

namespace {

class NtxcheckTest : public EngineTest {
  public:
    // 120 records whose keys do not come in record order, packed and indexed by the tool.
    void SetUp() override {
        EngineTest::SetUp();
        DbfBuilder b;
        b.field("K", 'C', 10);
        for (int i = 0; i < 120; ++i) {
            std::string k = std::to_string(1000 + (i * 37) % 120);
            b.row({k});
        }
        b.write(path("t.dbf"));
        ASSERT_EQ(run_tool("ntxcreate", {"t.ntx", "K", "10"}, dir_).status, 0);
        ASSERT_EQ(run_dbcrunch({"t", "t"}, dir_).status, 0);
        index_ = read_file(path("t.ntx"));
        ntx_header_decode(index_.data(), &header_);
    }
    ProcessResult check() { return run_tool("ntxcheck", {"t", "t"}, dir_); }
    // Entry i of the page at pos, in the image that is then written back.
    uint8_t* entry(int32_t pos, int32_t i) {
        return ntx_page_entry(index_.data() + pos, i, header_.item_size);
    }
    void plant() { write_file(path("t.ntx"), index_); }
    static std::string last_line(const std::string& out) {
        std::vector<std::string> lines = split_lines(out);
        return lines.empty() ? "" : lines.back();
    }

    std::vector<unsigned char> index_;
    NtxHeader header_{};
};

TEST_F(NtxcheckTest, RebuiltIndexIsOkAndNothingIsWritten) {
    std::vector<unsigned char> table = read_file(path("t.dbf"));
    ProcessResult r = check();
    EXPECT_EQ(r.out, "ok: 120 keys for 120 records\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("t.dbf")), table);
    EXPECT_EQ(read_file(path("t.ntx")), index_);
}

TEST_F(NtxcheckTest, LeafSlotBehindTheKeysIsNoChild) {
    // A page is a leaf by its first entry's child; the slot behind a leaf's keys may keep a
    // link from what the page was before (a branch page freed and taken again), never followed.
    ASSERT_EQ(header_.root, 4096);
    ntx_entry_set_child(entry(1024, ntx_page_count(index_.data() + 1024)), 2048);
    plant();
    ProcessResult r = check();
    EXPECT_EQ(r.out, "ok: 120 keys for 120 records\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(NtxcheckTest, PlantedFaultsAreFound) {
    // The tree as built: leaves of 50, 34 and 34 keys at 1024, 2048, 3072 and the root at 4096.
    ASSERT_EQ(header_.root, 4096);
    struct Fault {
        const char* name;
        void (*plant)(NtxcheckTest&);
        std::string finding;  // the first line of the report
    };
    const Fault faults[] = {
        {"a key changed",
         [](NtxcheckTest& t) { std::memcpy(ntx_entry_key(t.entry(1024, 5)), "1004 ", 5); },
         "record 66 is indexed under '1004', its key is '1005'"},
        {"a record number changed",
         [](NtxcheckTest& t) { ntx_entry_set_recno(t.entry(2048, 0), 7); },
         "record 7 is indexed under '1051', its key is '1102'"},
        {"a record beyond the table",
         [](NtxcheckTest& t) { ntx_entry_set_recno(t.entry(3072, 2), 121); },
         "entry '1088' names record 121, beyond the 120 records"},
        {"two entries swapped",
         [](NtxcheckTest& t) {
             uint8_t* page = t.index_.data() + 1024;
             int16_t a = ntx_page_offset(page, 3), b = ntx_page_offset(page, 4);
             ntx_page_set_offset(page, 3, b);
             ntx_page_set_offset(page, 4, a);
         },
         "tree: "},
        {"a page's count raised",
         [](NtxcheckTest& t) {
             uint8_t* page = t.index_.data() + 3072;
             ntx_page_set_count(page, int16_t(ntx_page_count(page) + 1));
         },
         "tree: "},
        {"a child link cut", [](NtxcheckTest& t) { ntx_entry_set_child(t.entry(4096, 1), 0); },
         "tree: "},
    };
    const std::vector<unsigned char> sound = index_;
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        index_ = sound;
        f.plant(*this);
        plant();
        ProcessResult r = check();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(split_lines(r.out).at(0).substr(0, f.finding.size()), f.finding) << r.out;
        EXPECT_EQ(last_line(r.out).substr(0, 9), "damaged: ") << r.out;
        EXPECT_EQ(read_file(path("t.ntx")), index_);  // the damage is only reported
    }
}

// A tree whose leaves lie at different depths is read as it is, so nothing is damaged; but the
// programs that share the file break such a tree when they add keys: a warning, status 0.
TEST_F(NtxcheckTest, LeavesAtTwoDepthsAreAWarning) {
    // The root's last key and the two leaves around it go one level down, under a branch page
    // of their own at 5120: the first leaf stays at depth 2, the others are at depth 3.
    std::vector<unsigned char> branch(index_.begin() + 4096, index_.begin() + 5120);
    ntx_page_set_count(branch.data(), 1);
    uint8_t* first = ntx_page_entry(branch.data(), 0, header_.item_size);
    std::memcpy(first, entry(4096, 1), size_t(header_.item_size));
    uint8_t* last = ntx_page_entry(branch.data(), 1, header_.item_size);
    std::memset(last, 0, size_t(header_.item_size));
    ntx_entry_set_child(last, 3072);
    ntx_page_set_count(index_.data() + 4096, 1);
    std::memset(entry(4096, 1), 0, size_t(header_.item_size));
    ntx_entry_set_child(entry(4096, 1), 5120);
    index_.insert(index_.end(), branch.begin(), branch.end());
    plant();
    ProcessResult r = check();
    EXPECT_EQ(r.out,
              "warning: leaves at 2 depths (1 at depth 2, 2 at depth 3): the programs that share "
              "the file can break such a tree when they add keys; dbcrunch rebuilds it with "
              "every leaf at one depth\nok: 120 keys for 120 records\n");
    EXPECT_EQ(r.status, 0);
    // The tool rebuilds it with every leaf at one depth.
    ASSERT_EQ(run_dbcrunch({"t", "t"}, dir_).status, 0);
    r = check();
    EXPECT_EQ(r.out, "ok: 120 keys for 120 records\n");
}

TEST_F(NtxcheckTest, WaitsWhileAnotherProgramWritesTheIndex) {
    // Another program holds the index's lock byte: ntxcheck says so in one line that stays, on
    // a terminal too, waits, and checks after.
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "off a terminal");
        OtherProgram other(path("t.ntx"));
        ASSERT_TRUE(other.lock(u4lock_base, 1));
        SpawnedProcess checker(kTools + "/ntxcheck", {"t", "t"}, dir_, terminal);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        other.unlock(u4lock_base, 1);
        ProcessResult r = checker.wait();
        // On a machine so loaded that the check had not reached the lock yet, it did not wait.
        // The terminal shows the line end as a carriage return and a line feed.
        const std::string waited = std::string("ntxcheck: waiting for another program to ") +
                                   "release T.NTX" + (terminal ? "\r\n" : "\n");
        EXPECT_TRUE(r.err == waited || r.err.empty()) << r.err;
        EXPECT_EQ(r.out, "ok: 120 keys for 120 records\n");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(NtxcheckTest, AnotherReaderDoesNotWait) {
    // A shared lock held elsewhere, as a second ntxcheck holds it, lets the check go on.
    ASSERT_EQ(d4init(), 0);
    int16_t h = u4open("T.NTX", 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(os::lock_shared(h, u4lock_base, 1, false), 0);
    ProcessResult r = check();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    os::close(h);
}

TEST_F(NtxcheckTest, FindingsBeyondTwentyAreCounted) {
    // Every entry of the first leaf names record 1: 49 records lose their entry and record 1
    // has many.
    for (int i = 0; i < 50; ++i)
        ntx_entry_set_recno(entry(1024, i), 1);
    plant();
    ProcessResult r = check();
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 22u) << r.out;
    EXPECT_EQ(lines[20].substr(0, 8), "... and ");
    EXPECT_EQ(lines[21].substr(0, 9), "damaged: ");
    EXPECT_EQ(r.status, 1);
}

TEST_F(NtxcheckTest, UniqueIndexHoldsEachDistinctKeyOnce) {
    DbfBuilder b;
    b.field("K", 'C', 4).row({"b"}).row({"a"}).row({"b"}).row({"c"}).row({"a"});
    b.write(path("u.dbf"));
    ASSERT_EQ(run_tool("ntxcreate", {"--unique", "u.ntx", "K", "4"}, dir_).status, 0);
    ASSERT_EQ(run_dbcrunch({"u", "u"}, dir_).status, 0);
    ProcessResult r = run_tool("ntxcheck", {"u", "u"}, dir_);
    EXPECT_EQ(r.out, "ok: 3 keys for 5 records\n");
    EXPECT_EQ(r.status, 0);
}

// A read that fails says nothing of the index: every read of the files failed in turn ends in
// status 2 with a line that says what could not be read, or passes unseen (ok), and never in
// "damaged". (A file length that cannot be had is the engine's error 950, which ends any
// program with status 1.)
TEST_F(NtxcheckTest, AFailedReadIsNoDamage) {
    if (const std::string why = strace_unusable(dir_); !why.empty()) GTEST_SKIP() << why;
    const std::vector<unsigned char> table = read_file(path("t.dbf"));
    ASSERT_EQ(run_traced(path("trace.txt"), kTools + "/ntxcheck", {"t", "t"}, dir_).status, 0);
    const std::vector<std::string> calls = strace_calls(path("trace.txt"));
    const size_t first = strace_first_call_naming(path("trace.txt"), "\"T.DBF\"");
    ASSERT_LT(first, calls.size());
    std::map<std::string, int> seen;
    int failed_reads = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string& name = calls[i];
        const int nth = ++seen[name];
        if (i < first || (name != "read" && name != "pread64" && name != "lseek")) continue;
        SCOPED_TRACE(name + " #" + std::to_string(nth));
        ProcessResult r = run_failing(name, nth, kTools + "/ntxcheck", {"t", "t"}, dir_);
        if (r.status == 0) {
            EXPECT_EQ(r.out, "ok: 120 keys for 120 records\n");
        } else {
            ++failed_reads;
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
            const std::vector<std::string> lines = split_lines(r.err);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind("ntxcheck: ", 0), 0u) << r.err;
        }
    }
    EXPECT_GT(failed_reads, 5);  // the index's header, its pages and the table's records
    EXPECT_EQ(read_file(path("t.dbf")), table);
    EXPECT_EQ(read_file(path("t.ntx")), index_);
}

TEST_F(NtxcheckTest, UsageAndOpenErrors) {
    ProcessResult help = run_tool("ntxcheck", {"--help"}, dir_);
    EXPECT_EQ(help.out, "usage: ntxcheck <database> <index>\n");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(run_tool("ntxcheck", {"-h"}, dir_).out, help.out);
    ProcessResult none = run_tool("ntxcheck", {"t"}, dir_);
    EXPECT_EQ(none.err, help.out);
    EXPECT_EQ(none.status, 2);
    ProcessResult missing = run_tool("ntxcheck", {"nope", "t"}, dir_);
    EXPECT_EQ(missing.err,
              error_screen(120, "Opening File", {"NOPE.DBF", "No such file or directory"}) +
                  "ntxcheck: cannot open the table nope\n");
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.status, 2);
    ProcessResult no_index = run_tool("ntxcheck", {"t", "nope"}, dir_);
    EXPECT_EQ(no_index.status, 2);
    // A folder is no file to open, also for reading only (as for dbcrunch).
    std::filesystem::create_directory(path("folder.dbf"));
    ProcessResult folder = run_tool("ntxcheck", {"folder", "t"}, dir_);
    EXPECT_EQ(folder.err, error_screen(120, "Opening File", {"FOLDER.DBF", "Is a directory"}) +
                              "ntxcheck: cannot open the table folder\n");
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(read_file(path("t.ntx")), index_);
}

// The real index of another program, packed with some records marked deleted: the rebuilt
// index passes ntxcheck and Perl XBase reads it in the same order as the engine.
TEST_F(EngineTest, FixtureIndexPackedIsOkAndReadsTheSameInPerlXBase) {
    copy_fixture("ntx-char.dbf", path("ntx_char.dbf"));
    copy_fixture("ntx-char.ntx", path("ntx_char.ntx"));
    ProcessResult before = run_tool("ntxcheck", {"ntx_char", "ntx_char"}, dir_);
    EXPECT_EQ(before.out, "ok: 68 keys for 68 records\n");
    DbfImage d = read_dbf(path("ntx_char.dbf"));
    for (int r : {1, 5, 6, 30, 68})
        d.bytes[size_t(d.header_length + (r - 1) * d.record_length)] = '*';
    write_file(path("ntx_char.dbf"), d.bytes);

    ProcessResult r = run_dbcrunch({"ntx_char", "ntx_char"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    ProcessResult check = run_tool("ntxcheck", {"ntx_char", "ntx_char"}, dir_);
    EXPECT_EQ(check.out, "ok: 63 keys for 63 records\n");
    EXPECT_EQ(check.status, 0);

    DbfImage after = read_dbf(path("ntx_char.dbf"));
    std::string values;
    for (const KeyRec& k : ntx_keys(path("ntx_char.ntx"))) {
        std::string v = after.records.at(size_t(k.recno - 1)).substr(1);
        v.erase(v.find_last_not_of(' ') + 1);
        values += v + "\n";
    }
    if (!have_perl_xbase()) GTEST_SKIP() << kNoPerlXBase;
    ProcessResult x = xbase_in_index_order(dir_, "ntx_char.dbf", "ntx_char.ntx", "V1");
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.out, values);
}

}  // namespace
