// The keys of the first index built from the kept records as the pack moves them: the same
// index, record numbers, reports and statuses as a rebuild that reads the packed table again.
#include <algorithm>

#include "rebuild_fixture.h"

namespace {

constexpr int kRecords = 14000;  // 87 bytes each: past the size where the pack streams outside
                                 // the arena
constexpr int64_t kDay = 1709640000;

const char* const kCities[] = {"Aberdeen", "bath", "Cork", "dover", "Ely", "Fife", "galway"};

// Which records the table marks deleted.
enum class Deleted { scattered, none, first, most };

bool is_deleted(Deleted shape, int record) {
    switch (shape) {
        case Deleted::scattered:
            return record > 2500 && record % 7 == 3;
        case Deleted::none:
            return false;
        case Deleted::first:
            return record == 1;
        case Deleted::most:
            return record % 10 != 0;
    }
    return false;
}

// Names with repeats and mixed case, amounts, dates; the record number given holds the amount
// 5 (0 for none).
DbfBuilder people(Deleted shape, int five_at = 0, int records = kRecords) {
    DbfBuilder b;
    b.field("NAME", 'C', 40).field("CITY", 'C', 20).field("N", 'N', 10, 2);
    b.field("D", 'D', 8).field("ID", 'C', 8);
    uint32_t seed = 12345;
    for (int i = 1; i <= records; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        const std::string name = (r % 3 == 0 ? "smith " : "Jones ") + std::to_string(r % 5000);
        const std::string amount = i == five_at ? "5.00" : std::to_string(r % 90000 + 1) + ".25";
        const std::string day = std::to_string(19500101 + (r % 60) * 10000 + (r % 12) * 100);
        b.row({name, kCities[r % 7], amount, day, std::to_string(10000000 + i)},
              is_deleted(shape, i) ? '*' : ' ');
    }
    return b;
}

struct Packed {
    int16_t packed = 0, closed = 0;
    std::string err;
    std::vector<unsigned char> dbf, ntx;
    bool read_again = false;  // the rebuild read the records for the index
};

class PackKeysTest : public RebuildTest {
  protected:
    // The tool's job on the table and an index of expr; with read_again the index has a filter
    // that takes every record, which makes its rebuild read the packed table.
    Packed pack(const DbfBuilder& table, const char* expr, int16_t key_length, int16_t unique,
                bool read_again, int32_t arena = 0) {
        engine_reset();
        EXPECT_EQ(d4init(), 0);
        if (arena > 0) m4setup(arena, 0, 1);
        screen::end_input();
        os::set_clock(kDay);
        Packed p;
        open_pair(table, expr, key_length, unique);
        if (read_again) i4filter([]() -> int16_t { return 0; });
        if (arena > 0) {
            // The arena holds no set-up of this sort: the region from the system does.
            EXPECT_EQ(d4reindex_possible(), 0);
            EXPECT_GT(i4scratch_held(), 0);
        }
        u4notice_hook(
            [](const Notice& n, void* context) {
                if (n.kind == NoticeKind::progress_done &&
                    std::string(n.subject).rfind("reading records", 0) == 0)
                    static_cast<Packed*>(context)->read_again = true;
            },
            &p);
        p.err = reported([&] {
            p.packed = d4pack();
            p.closed = d4close_all();
        });
        u4notice_hook(nullptr, nullptr);
        p.dbf = read_file(path("t.dbf"));
        p.ntx = read_file(path("t.ntx"));
        return p;
    }

    // The pack that built the keys in the moves against the one that read the table again.
    static void expect_same(const Packed& once, const Packed& again) {
        EXPECT_EQ(once.packed, again.packed);
        EXPECT_EQ(once.closed, again.closed);
        EXPECT_EQ(once.err, again.err);
        EXPECT_TRUE(once.dbf == again.dbf);
        EXPECT_TRUE(once.ntx == again.ntx);
    }
};

// Every key form, a unique index, every shape of deletion and the sort in the region from the
// system: the index is the one that reading the packed table gives, byte for byte.
TEST_F(PackKeysTest, IndexIsTheOneThatReadingTheTableGives) {
    struct Case {
        const char* expr;
        int16_t key_length;
        int16_t unique;
        Deleted shape;
        int32_t arena = 0;
    };
    const Case cases[] = {
        {"UPPER(NAME)", 40, 0, Deleted::scattered},
        {"UPPER(NAME)", 40, 0, Deleted::none},
        {"CITY", 20, 1, Deleted::scattered},
        {"N", 10, 0, Deleted::first},
        {"N*2", 17, 0, Deleted::most},
        {"DTOS(D)", 8, 0, Deleted::scattered},
        {"UPPER(CITY)+DTOS(D)", 28, 1, Deleted::most},
        {"ID", 8, 0, Deleted::scattered},
        {"UPPER(NAME)", 40, 1, Deleted::scattered, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expr) + " shape " + std::to_string(int(c.shape)));
        const DbfBuilder table = people(c.shape);
        const Packed once = pack(table, c.expr, c.key_length, c.unique, false, c.arena);
        const Packed again = pack(table, c.expr, c.key_length, c.unique, true, c.arena);
        EXPECT_FALSE(once.read_again);
        EXPECT_TRUE(again.read_again);
        EXPECT_EQ(once.packed, 0);
        EXPECT_EQ(once.closed, 0);
        EXPECT_EQ(once.err, "");
        expect_same(once, again);
        ASSERT_EQ(d4open_excl("t"), 0);
        ASSERT_EQ(i4open("t"), 0);
        const int32_t keys = checked_keys(0);
        if (c.unique == 0) {
            EXPECT_EQ(keys, d4reccount());
        }
    }
}

// Keys that read more than the record (its number, the table's length), and a key that fails
// on one kept record: the rebuild reads the table, the failure is reported once, naming the
// record by its number in the packed table, and everything else is as the read gives it.
TEST_F(PackKeysTest, KeysThatCannotBeBuiltInThePackAreReadAgain) {
    constexpr int kFiveAt = 9001;
    int kept_before = 0;
    for (int i = 1; i < kFiveAt; ++i)
        kept_before += is_deleted(Deleted::scattered, i) ? 0 : 1;
    struct Case {
        const char* expr;
        int16_t key_length;
        bool fails;
    };
    const Case cases[] = {
        {"STR(RECNO(),7)+NAME", 47, false},
        {"STR(RECCOUNT()-RECNO(),7)", 7, false},
        {"STR(100/(N-5),10,2)", 10, true},
    };
    const DbfBuilder table = people(Deleted::scattered, kFiveAt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        const Packed once = pack(table, c.expr, c.key_length, 0, false);
        const Packed again = pack(table, c.expr, c.key_length, 0, true);
        EXPECT_TRUE(once.read_again);
        EXPECT_EQ(once.packed, c.fails ? -1 : 0);
        expect_same(once, again);
        if (!c.fails) continue;
        const std::string record = "Record " + std::to_string(kept_before + 1);
        EXPECT_NE(once.err.find(record), std::string::npos) << once.err;
        const size_t first = once.err.find("Error Number");
        EXPECT_EQ(once.err.find("Error Number", first + 1), std::string::npos) << once.err;
    }
}

// A table of several chunks of the pack's work area, whose keys are built on a helper thread
// beside the moves: the sort's dictionary kept throughout (UPPER(NAME)) or left on the way for
// the storage (ID, every key distinct: the helper takes the records up to the dictionary's
// limit, the rest of the chunk is taken between the moves), in the last chunk too, a unique
// index, and a key that fails on a record of the last chunk. Each gives what reading the packed
// table gives, reports included.
TEST_F(PackKeysTest, KeysBuiltBesideTheMovesAreTheOnesThatReadingGives) {
    constexpr int kMany = 110000;  // 9.5 MB: three chunks
    constexpr int kTwoChunks = 80000;
    constexpr int kFiveAt = 104000;
    struct Case {
        const char* expr;
        int16_t key_length;
        int16_t unique;
        bool fails;
        int records = kMany;
    };
    const Case cases[] = {
        {"UPPER(NAME)", 40, 0, false},        {"ID", 8, 0, false},
        {"ID", 8, 0, false, kTwoChunks},      {"CITY", 20, 1, false},
        {"STR(100/(N-5),10,2)", 10, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expr) + ", " + std::to_string(c.records) + " records");
        const DbfBuilder table = people(Deleted::scattered, kFiveAt, c.records);
        const Packed once = pack(table, c.expr, c.key_length, c.unique, false);
        const Packed again = pack(table, c.expr, c.key_length, c.unique, true);
        EXPECT_EQ(once.read_again, c.fails);
        EXPECT_EQ(once.packed, c.fails ? -1 : 0);
        expect_same(once, again);
    }
}

// A pack that fails in its moves gives back what it collected, and the next job finishes it
// with the index that a pack without the failure writes.
TEST_F(PackKeysTest, FailedPackDropsWhatItCollected) {
    const DbfBuilder table = people(Deleted::scattered);
    const Packed clean = pack(table, "UPPER(NAME)", 40, 0, false);
    engine_reset();
    ASSERT_EQ(d4init(), 0);
    screen::end_input();
    os::set_clock(kDay);
    open_pair(table, "UPPER(NAME)", 40);
    // The moves' first write into the table fails.
    os::inject_on("t.dbf", os::Op::write, 1, os::Fault::fail);
    std::string err = reported([] { EXPECT_EQ(d4pack(), -1); });
    EXPECT_NE(err.find("Error Number:    160"), std::string::npos) << err;
    EXPECT_FALSE(i4pack_keys_live());
    EXPECT_EQ(i4scratch_held(), 0);
    os::clear_faults();
    d4close_all();
    engine_reset();
    ASSERT_EQ(d4init(), 0);
    os::set_clock(kDay);
    ASSERT_EQ(d4open_excl("t"), 0);
    ASSERT_EQ(i4open("t"), 0);
    i4select(0);
    err = reported([] {
        EXPECT_EQ(d4pack(), 0);
        EXPECT_EQ(d4close_all(), 0);
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(read_file(path("t.dbf")) == clean.dbf);
    EXPECT_TRUE(read_file(path("t.ntx")) == clean.ntx);
}

}  // namespace
