// The spool file's life: no name on the disk while it is open (a file without one, or a named
// file whose name goes at once), nothing left whatever happens, and the sort's failures.
#include "sort_fixture.h"

namespace {

class SortSpoolTest : public SortTest {
  protected:
    void SetUp() override {
        SortTest::SetUp();
        give_arena(2048);
        capacity_ = in_memory_capacity(kKey);
    }
    // Makes count items and lays out their sort; the result of s4init.
    int16_t start_spilled(int32_t count) {
        items_ = random_items(count, kKey, 9, kEdgeBytes, uint32_t(count));
        arena_before_ = m4avail();
        return s4init(count, kKey, 4);
    }
    // Nothing but the test's own files in the folder.
    void expect_no_spool_on_disk() {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().rfind("T4", 0), std::string::npos) << e.path();
    }
    void expect_freed() {
        EXPECT_TRUE(spool_files().empty());
        EXPECT_EQ(m4avail(), arena_before_);
        EXPECT_EQ(sort_state.planned_runs, -1);
        EXPECT_EQ(sort_state.spool, -1);
    }

    static constexpr int16_t kKey = 10;  // item size 14
    int32_t capacity_ = 0;
    int32_t arena_before_ = 0;
    std::vector<SortItem> items_;
};

// Whether the file system has files without a name or not, the spool has no name on the disk
// from the moment it is open: a stop at any moment leaves nothing behind. Where it had a name
// for a moment, that is "T4" and six digits of the clock, kept for messages.
TEST_F(SortSpoolTest, SpoolHasNoNameOnTheDiskWhileItIsUsed) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "a file without a name" : "a name removed at once");
        os::set_clock(1700000042);  // modulo 1000000: 42
        ASSERT_GE(start_spilled(2 * capacity_), 2);
        if (!unnamed) without_unnamed_files();
        ASSERT_EQ(put_all(items_), 0);
        ASSERT_GE(sort_state.spool, 0);
        EXPECT_STREQ(sort_state.spool_name, unnamed ? "" : "T4000042");
        EXPECT_EQ(os::calls(os::Op::create), unnamed ? 1 : 2);
        expect_no_spool_on_disk();
        // The runs written so far, readable through the open file alone.
        const size_t spooled = spool_bytes().size();
        EXPECT_GT(spooled, 0u);
        EXPECT_EQ(spooled % size_t(sort_state.bytes_per_run), 0u);
        std::vector<SortItem> out;
        ASSERT_EQ(get_all(kKey, out), 0);
        EXPECT_EQ(out, reference_order(items_));
        expect_freed();
        expect_no_spool_on_disk();
        os::clear_faults();
    }
}

TEST_F(SortSpoolTest, ExistingNameMakesItTryTheNextNumber) {
    os::set_clock(123456);
    write_file(path("T4123456"), {'k', 'e', 'e', 'p'});
    write_file(path("T4123457"), {'k', 'e', 'e', 'p'});
    ASSERT_GE(start_spilled(2 * capacity_), 2);
    without_unnamed_files();
    ASSERT_EQ(put_all(items_), 0);
    EXPECT_STREQ(sort_state.spool_name, "T4123458");
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"T4123456", "T4123457"}));
    std::vector<SortItem> out;
    ASSERT_EQ(get_all(kKey, out), 0);
    EXPECT_EQ(out, reference_order(items_));
    // Only the sort's own file is removed; the others are untouched.
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"T4123456", "T4123457"}));
    EXPECT_EQ(read_file(path("T4123456")), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}

TEST_F(SortSpoolTest, FreeingMidwayOrTwiceClosesTheSpoolFile) {
    // Midway through filling, midway through merging, and after the end.
    for (int stop : {0, 1, 2}) {
        ASSERT_GE(start_spilled(3 * capacity_), 2);
        ASSERT_EQ(put_all(items_), 0);
        ASSERT_GE(sort_state.spool, 0);
        if (stop >= 1) {
            const char* p = nullptr;
            for (int i = 0; i < 5; ++i)
                ASSERT_EQ(s4get(&p), 0);
            ASSERT_NE(p, nullptr);
        }
        if (stop == 2) {
            std::vector<SortItem> out;
            ASSERT_EQ(get_all(kKey, out), 0);
        }
        s4free();
        expect_freed();
        s4free();
        expect_freed();
    }
}

TEST_F(SortSpoolTest, NothingFitsGivesUpAndGivesTheArenaBack) {
    arena_before_ = m4avail();
    EXPECT_EQ(s4init(10'000'000, kKey, 4), -2);
    expect_freed();
    const char* p = "x";
    EXPECT_EQ(s4get(&p), 0);
    EXPECT_EQ(p, nullptr);
}

// More items than announced: error 1010, from the put that would spill once too often, or
// from the final sort at the first get.
TEST_F(SortSpoolTest, MoreItemsThanAnnounced) {
    struct Case {
        const char* name;
        bool in_memory;
        int32_t runs_more;  // items beyond what the runs hold: whole runs ...
        int32_t extra;      // ... and single items
        bool at_get;
    };
    const Case cases[] = {
        {"one more than an in-memory layout", true, 0, 1, false},
        {"a last batch too many", false, 0, 1, true},
        {"a run too many", false, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arena_before_ = m4avail();
        const int32_t announced = c.in_memory ? capacity_ : 3 * capacity_;
        int16_t layout = s4init(announced, kKey, 4);
        ASSERT_EQ(layout >= 2, !c.in_memory);
        const int32_t holds = c.in_memory ? capacity_ : layout * sort_state.capacity;
        const int32_t per_run = c.in_memory ? capacity_ : sort_state.capacity;
        items_ = random_items(holds + c.runs_more * per_run + c.extra, kKey, 9, kEdgeBytes, 3);
        std::string err;
        int16_t put = 0, get = 0;
        err = reported([&] {
            put = put_all(items_);
            std::vector<SortItem> out;
            if (put == 0) get = get_all(kKey, out);
        });
        EXPECT_EQ(c.at_get ? get : put, -1);
        EXPECT_EQ(c.at_get ? put : get, 0);
        EXPECT_EQ(error_state.last_error, 1010);
        // The message alone, with no detail lines.
        EXPECT_NE(err.find("Too Many Records in Sort\n\n"), std::string::npos) << err;
        expect_freed();
    }
}

// Faults of the system while spooling: each failure is reported once, names the spool (by the
// name it had, or the folder where a file without one lives), ends the sort, and leaves no
// spool file and the arena as it was before s4init.
struct FaultCase {
    const char* name;
    os::Op op;
    int nth;  // the nth call of op from s4init on; 0: every call; -1: the last run's write
    os::Fault fault;
    bool at_get;  // the failure shows at the first s4get, not in s4put
    int16_t code;
};

const FaultCase kFaults[] = {
    {"short write of the first run", os::Op::write, 1, os::Fault::short_count, false, 160},
    {"short write of the last run", os::Op::write, -1, os::Fault::short_count, true, 160},
    {"failing read", os::Op::read, 2, os::Fault::fail, true, 140},
    {"failing seek to the start", os::Op::seek, 1, os::Fault::fail, false, 150},
    {"failing seek to a run", os::Op::seek, 3, os::Fault::fail, true, 150},
    {"no spool file can be created", os::Op::create, 0, os::Fault::fail, false, 100},
};

class SortFaultTest : public SortSpoolTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SortFaultTest, FailsOnceAndFreesEverything) {
    const FaultCase& c = GetParam();
    const std::string folder = std::filesystem::current_path().string();
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "a file without a name" : "a name removed at once");
        os::clear_faults();
        os::set_clock(31);
        ASSERT_GE(start_spilled(3 * capacity_ + 5), 2);
        const int32_t runs = (3 * capacity_ + 5 + sort_state.capacity - 1) / sort_state.capacity;
        if (!unnamed) without_unnamed_files();
        // The named file's creation and removal come first: they are not the calls aimed at.
        if (!unnamed && c.op == os::Op::create && c.nth == 0)
            os::inject(c.op, 0, c.fault);
        else
            os::inject(c.op, c.nth < 0 ? runs : c.nth + (c.op == os::Op::create), c.fault);

        int16_t put = 0, get = 0;
        std::string err = reported([&] {
            put = put_all(items_);
            std::vector<SortItem> out;
            if (put == 0) get = get_all(kKey, out);
        });
        EXPECT_EQ(c.at_get ? get : put, -1);
        EXPECT_EQ(c.at_get ? put : get, 0);
        EXPECT_EQ(error_state.last_error, c.code);
        const std::string spool = unnamed
                                      ? "\n          Temporary Spool File in\n          " + folder
                                      : "\n          Temporary Spool File:\n          T4000031";
        const std::string named_by =
            c.code == 100 ? "\n          Temporary Working File Create\n" : spool + "\n";
        EXPECT_NE(err.find(named_by), std::string::npos) << err;
        expect_freed();
        expect_no_spool_on_disk();
        // The freed sort gives nothing and may be freed again.
        const char* p = "x";
        EXPECT_EQ(s4get(&p), 0);
        EXPECT_EQ(p, nullptr);
        s4free();
        expect_freed();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SortFaultTest, ::testing::ValuesIn(kFaults), CaseName());

TEST_F(SortSpoolTest, NoFreeNameAfterAHundredTries) {
    os::set_clock(5000);
    without_unnamed_files();
    os::inject(os::Op::create, 0, os::Fault::fail);
    ASSERT_GE(start_spilled(2 * capacity_), 2);
    std::string err = reported([&] { EXPECT_EQ(put_all(items_), -1); });
    EXPECT_EQ(error_state.last_error, 100);
    EXPECT_NE(err.find("Temporary Working File Create"), std::string::npos) << err;
    EXPECT_EQ(os::calls(os::Op::create), 101);        // the file without a name, then 100 names
    EXPECT_STREQ(sort_state.spool_name, "T4005099");  // the last name tried
    expect_freed();
}

TEST_F(SortSpoolTest, NumbersBeyondSixDigitsAreFailedTries) {
    os::set_clock(999998);
    write_file(path("T4999998"), {1});
    write_file(path("T4999999"), {1});
    ASSERT_GE(start_spilled(2 * capacity_), 2);
    without_unnamed_files();
    EXPECT_EQ(put_all(items_), -1);
    EXPECT_EQ(error_state.last_error, 100);
    EXPECT_EQ(os::calls(os::Op::create), 3);  // no name of seven digits or asterisks is made
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"T4999998", "T4999999"}));
}

// A name that cannot be removed at once would let the spool outlive the run: the sort does
// not use it, says why, and takes the name away again.
TEST_F(SortSpoolTest, NameThatStaysIsNotUsed) {
    os::set_clock(61);
    ASSERT_GE(start_spilled(2 * capacity_), 2);
    without_unnamed_files();
    os::inject(os::Op::remove, 1, os::Fault::fail);
    std::string err = reported([&] { EXPECT_EQ(put_all(items_), -1); });
    EXPECT_EQ(error_state.last_error, 100);
    EXPECT_NE(err.find("Creating File\n          Temporary Spool File:\n          T4000061\n"
                       "          Permission denied\n"),
              std::string::npos)
        << err;
    expect_freed();
}

TEST_F(SortSpoolTest, ReadOfPartItemsNamesTheSpoolFile) {
    // A half-filled merge buffer holds part of an item when the buffer holds an odd number.
    int32_t count = 3 * capacity_;
    for (;; ++count) {
        ASSERT_GE(s4init(count, kKey, 4), 2);
        const int32_t per_run = sort_state.capacity;
        s4free();
        if ((per_run / ((count + per_run - 1) / per_run)) % 2 == 1) break;
    }
    os::set_clock(777);
    ASSERT_GE(start_spilled(count), 2);
    without_unnamed_files();
    ASSERT_EQ(put_all(items_), 0);
    os::inject(os::Op::read, 1, os::Fault::short_count);
    std::vector<SortItem> out;
    std::string err = reported([&] { EXPECT_EQ(get_all(kKey, out), -1); });
    EXPECT_EQ(error_state.last_error, 140);
    EXPECT_NE(err.find("Reading from File\n          Temporary Spool File:\n          T4000777\n"),
              std::string::npos)
        << err;
    expect_freed();
}

using SortDeathTest = SortSpoolTest;

TEST_F(SortDeathTest, RunShareBelowOneItemEndsTheProgram) {
    // In a small arena a large count needs more runs than a run holds items, so that a run's
    // share of the storage is smaller than one item.
    give_arena(1024);
    int32_t count = 20;
    for (; count < 400; ++count) {
        int16_t k = s4init(count, 100, 4);
        bool below = k >= 2 && sort_state.capacity < k;
        s4free();
        if (below) break;
    }
    ASSERT_LT(count, 400);
    ASSERT_GE(s4init(count, 100, 4), 2);
    ASSERT_EQ(put_all(random_items(count, 100, 50, kEdgeBytes, 1)), 0);
    const char* p = nullptr;
    EXPECT_EXIT(s4get(&p), testing::ExitedWithCode(1),
                "Error Number: +900\n\n +Out of Memory\n +Reindexing a File\n");
    // The program ended, but not before its spool file was removed.
    EXPECT_TRUE(spool_files().empty());
}

// A put into a sort that is not filling (freed, given up, failed or already delivering) finds
// the sort's state inconsistent with its call: error 950, which ends the program.
TEST_F(SortDeathTest, PutIntoASortThatIsNotFillingEndsTheProgram) {
    const std::vector<SortItem> one = random_items(1, kKey, 1, kEdgeBytes, 2);
    auto put_ends = [&] {
        EXPECT_EXIT(s4put(one[0].key.data(), &one[0].recno), testing::ExitedWithCode(1),
                    "Error Number: +950\n\n +Overwritten Memory\n +s4put\n");
    };
    const char* p = nullptr;
    {
        SCOPED_TRACE("freed");
        ASSERT_EQ(s4init(10, kKey, 4), 0);
        s4free();
        put_ends();
    }
    {
        SCOPED_TRACE("nothing fits");
        ASSERT_EQ(s4init(10'000'000, kKey, 4), -2);
        put_ends();
    }
    {
        SCOPED_TRACE("after a failed put");
        ASSERT_EQ(s4init(capacity_, kKey, 4), 0);
        reported(
            [&] { EXPECT_EQ(put_all(random_items(capacity_ + 1, kKey, 3, kEdgeBytes, 4)), -1); });
        put_ends();
    }
    {
        SCOPED_TRACE("delivering from memory");
        ASSERT_EQ(start_spilled(capacity_), 0);
        ASSERT_EQ(put_all(items_), 0);
        ASSERT_EQ(s4get(&p), 0);
        put_ends();
        s4free();
    }
    {
        SCOPED_TRACE("merging");
        ASSERT_GE(start_spilled(3 * capacity_), 2);
        ASSERT_EQ(put_all(items_), 0);
        ASSERT_EQ(s4get(&p), 0);
        put_ends();
        s4free();
    }
}

}  // namespace

// A merge buffer larger than one read is filled in pieces, each at its own place in the run and
// the buffer: the merge gives every item in key order, equal keys in arrival order; a piece that
// comes back short fails the sort with the spool named, as a single read would.
TEST_F(SortTest, LargeMergeBuffersAreReadInPieces) {
    give_arena(32 << 20);
    items_in_storage();
    constexpr int16_t kKey = 4;
    constexpr int32_t kCount = 5000000;
    // Keys spread over the whole batch, some of them equal; the record number is the arrival.
    const auto key_of = [](uint32_t i) { return (i * 2654435761u) % 3000017u; };
    std::vector<uint64_t> want(kCount);
    for (uint32_t i = 0; i < uint32_t(kCount); ++i)
        want[i] = uint64_t{key_of(i)} << 32 | i;
    std::sort(want.begin(), want.end());
    for (const bool short_piece : {false, true}) {
        SCOPED_TRACE(short_piece ? "the second piece short" : "every piece whole");
        ASSERT_EQ(s4init(kCount, kKey, 4), 2);
        for (uint32_t i = 0; i < uint32_t(kCount); ++i) {
            const uint32_t k = key_of(i);
            const unsigned char key[kKey] = {uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8),
                                             uint8_t(k)};
            const int32_t recno = int32_t(i);
            ASSERT_EQ(s4put(key, &recno), 0);
        }
        os::clear_faults();
        if (short_piece) os::inject(os::Op::read, 2, os::Fault::short_count);
        const char* item = nullptr;
        int16_t got = 0;
        const std::string err = reported([&] { got = s4get(&item); });
        if (short_piece) {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(error_state.last_error, 140);
            EXPECT_NE(err.find("Temporary Spool File"), std::string::npos) << err;
            EXPECT_EQ(sort_state.spool, -1);
            continue;
        }
        ASSERT_EQ(got, 0);
        ASSERT_GT(sort_state.buffer_bytes, kSortSpoolReadPiece);
        EXPECT_EQ(os::calls(os::Op::read), 2 * 2);  // each run's buffer in two pieces
        for (size_t n = 0; n < want.size(); ++n) {
            ASSERT_NE(item, nullptr) << n;
            uint32_t k = 0, recno = 0;
            for (int b = 0; b < kKey; ++b)
                k = k << 8 | uint8_t(item[b]);
            std::memcpy(&recno, item + kKey, 4);
            ASSERT_EQ(uint64_t{k} << 32 | recno, want[n]) << n;
            ASSERT_EQ(s4get(&item), 0);
        }
        EXPECT_EQ(item, nullptr);
        s4free();
    }
    EXPECT_TRUE(spool_files().empty());
}
