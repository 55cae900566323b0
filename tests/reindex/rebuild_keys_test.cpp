// What the rebuild indexes and how it derives the key: deleted records, equal keys, unique
// indexes, key lengths, numeric keys, keys of varying length, the header written back.
#include "rebuild_fixture.h"

namespace {

std::vector<KeyRec> expected(const std::vector<std::pair<std::string, int32_t>>& keys, int len) {
    std::vector<KeyRec> out;
    for (const auto& [k, r] : keys)
        out.push_back({k + std::string(size_t(len) - k.size(), ' '), r});
    return out;
}

TEST_F(RebuildTest, DeletedRecordsAreIndexedAndEqualKeysComeInRecordOrder) {
    open_pair(keys_table(4, {"b", "a", "b", "c", "a"}, {2, 3}), "K", 4);
    const int32_t arena = m4avail();
    const int16_t selected = table_state.selected;
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(ntx_keys(path("t.ntx")),
              expected({{"a", 2}, {"a", 5}, {"b", 1}, {"b", 3}, {"c", 4}}, 4));
    // Afterwards: the record blank, its number the last one read, memory and selection as before.
    const TableSlot* t = d4current();
    EXPECT_EQ(std::string(t->current_record, 5), "     ");
    EXPECT_EQ(t->record_number, 5);
    EXPECT_EQ(m4avail(), arena);
    EXPECT_EQ(table_state.selected, selected);
}

TEST_F(RebuildTest, UniqueIndexHoldsTheFirstRecordOfEachKey) {
    open_pair(keys_table(4, {"B", "A", "B"}), "K", 4, 1);
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(ntx_keys(path("t.ntx")), expected({{"A", 2}, {"B", 1}}, 4));
    NtxFileView v = view_ntx(path("t.ntx"));
    EXPECT_EQ(v.header.unique, 1);
}

TEST_F(RebuildTest, UniqueIndexWithUniqueErrorOnRefusesARepeatedKey) {
    open_pair(keys_table(4, {"B", "A", "B"}), "K", 4, 1);
    core_state.unique_error = 1;
    int16_t rc = 0;
    std::string err = reported([&] { rc = i4reindex(-1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, error_screen(340, "Key is not Unique", {"T.NTX"}));
    EXPECT_EQ(i4slot(0)->locked, 0);
}

TEST_F(RebuildTest, SignatureOfAUniqueIndexIsWrittenBackAsSixWithItsFlag) {
    open_pair(keys_table(4, {"x"}), "K", 4, 0, kNtxUniqueSignature);
    ASSERT_EQ(i4reindex(-1), 0);
    NtxFileView v = view_ntx(path("t.ntx"));
    EXPECT_EQ(v.header.signature, 6);
    EXPECT_EQ(v.header.unique, 1);
}

TEST_F(RebuildTest, KeyLengthsBeyondAPageOfTwo) {
    // The index opens with a short key; the rebuild then meets the long expression.
    struct {
        int length;
        int code;
    } cases[] = {{330, 0}, {331, 320}, {338, 320}, {339, 370}, {400, 370}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13});
        DbfBuilder b;
        b.field("K", 'C', 4).field("L", 'C', c.length).row({"k", "l"});
        open_pair(b, "K", 4);
        set_file_key_expr("L");
        int16_t rc = 0;
        std::string err = reported([&] { rc = i4reindex(-1); });
        if (c.code == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(view_ntx(path("t.ntx")).header.key_length, 330);
        } else if (c.code == 320) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, error_screen(320, "File is not an Index File", {"T.NTX"}));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, error_screen(370, "Key Length over 100 Characters",
                                        {"T.NTX", "Expression:", "L"}));
        }
    }
}

struct NumericCase {
    const char* expr;
    int16_t key_length;
    int16_t decimals;
    std::vector<std::string> keys;  // in index order
};

TEST_F(RebuildTest, NumericKeys) {
    const NumericCase cases[] = {
        // A numeric field alone: its own text, its width and decimals.
        {"QTY", 10, 2, {",,,,,,+.',", "0000012.50", "0000099.00"}},
        {"qty", 10, 2, {",,,,,,+.',", "0000012.50", "0000099.00"}},
        // Every other numeric expression: the number form of 17 with 2 decimals. Negative
        // numbers have each character c turned into 0x5C - c.
        {"QTY+0", 17, 2, {",,,,,,,,,,,,,+.',", "00000000000012.50", "00000000000099.00"}},
        // The field is not found by the expression's text: the number form too, no report.
        {"(QTY)", 17, 2, {",,,,,,,,,,,,,+.',", "00000000000012.50", "00000000000099.00"}},
        {" QTY", 17, 2, {",,,,,,,,,,,,,+.',", "00000000000012.50", "00000000000099.00"}},
    };
    for (const NumericCase& c : cases) {
        SCOPED_TRACE(c.expr);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        DbfBuilder b;
        b.field("QTY", 'N', 10, 2).row({"     12.50"}).row({"     99.00"}).row({"     -1.50"});
        open_pair(b, c.expr, 10, 0, kNtxSignature);
        int16_t rc = 0;
        std::string err = reported([&] { rc = i4reindex(-1); });
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(err, "");
        NtxFileView v = view_ntx(path("t.ntx"));
        EXPECT_EQ(v.header.key_length, c.key_length);
        EXPECT_EQ(v.header.key_decimals, c.decimals);
        std::vector<KeyRec> keys = ntx_keys(path("t.ntx"));
        ASSERT_EQ(keys.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(keys[i].key, c.keys[i]) << i;
    }
}

// The key as the rebuild derives it, asked for by a reader (the pre-check, ntxcheck): it lands
// in the job, and the index keeps the header and key type it had.
TEST_F(RebuildTest, PrepareDerivesTheKeyIntoTheJobAndLeavesTheIndexAsItWas) {
    struct Case {
        const char* expr;
        int16_t open_length;  // the length in the file, which a numeric key need not match
        char type;
        int16_t key_length;
        int16_t decimals;
        bool as_number;
    };
    const Case cases[] = {
        {"NAME", 6, 'C', 6, 0, false},
        {"QTY", 4, 'N', 10, 2, false},
        {"QTY*2", 4, 'N', 17, 2, true},
        {"D", 8, 'D', 8, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        DbfBuilder b;
        b.field("NAME", 'C', 6).field("QTY", 'N', 10, 2).field("D", 'D', 8);
        b.row({"ab", "1.50", "20240101"});
        open_pair(b, c.expr, c.open_length);
        uint8_t before[kNtxHeaderSize], after[kNtxHeaderSize];
        ntx_header_encode(i4slot(0)->header, before);
        const char type_before = i4slot(0)->key_type;
        RebuildJob job(0, 1);
        ASSERT_EQ(i4prepare(job, i4slot(0)->key_program), 0);
        EXPECT_EQ(job.key_type, c.type);
        EXPECT_EQ(job.key_length, c.key_length);
        EXPECT_EQ(job.key_as_number, c.as_number);
        EXPECT_EQ(job.header.key_length, c.key_length);
        EXPECT_EQ(job.header.key_decimals, c.decimals);
        EXPECT_EQ(job.header.max_items, ntx_geometry(c.key_length).max_items);
        EXPECT_EQ(job.header.version, 1);
        ntx_header_encode(i4slot(0)->header, after);
        EXPECT_TRUE(std::equal(before, before + kNtxHeaderSize, after));
        EXPECT_EQ(i4slot(0)->key_type, type_before);
    }
}

TEST_F(RebuildTest, DateKeyIsEightCharacters) {
    DbfBuilder b;
    b.field("D", 'D', 8).row({"20240305"}).row({""}).row({"19991231"});
    open_pair(b, "D", 8);
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(ntx_keys(path("t.ntx")),
              (std::vector<KeyRec>{{"        ", 2}, {"19991231", 3}, {"20240305", 1}}));
}

TEST_F(RebuildTest, DateFieldOfAnotherLengthIsSortedAsItsEightCharacterKey) {
    // A damaged descriptor can give a date field another length; the keys are still 8 bytes,
    // sorted as stored, equal ones by record (found by fuzzing the whole job).
    struct Case {
        const char* what;
        int length;
        std::vector<std::string> values;
        std::vector<KeyRec> keys;
    };
    const Case cases[] = {
        {"longer",
         12,
         {"19970909zzzz", "19970909aaaa", "19960101mmmm"},
         {{"19960101", 3}, {"19970909", 1}, {"19970909", 2}}},
        {"shorter",
         4,
         {"1997", "1996", "1997"},
         {{"1996    ", 2}, {"1997    ", 1}, {"1997    ", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        DbfBuilder b;
        b.field("D", 'D', c.length);
        for (const std::string& v : c.values)
            b.row({v});
        open_pair(b, "D", 8);
        ASSERT_EQ(i4reindex(-1), 0);
        EXPECT_EQ(ntx_keys(path("t.ntx")), c.keys);
        EXPECT_EQ(checked_keys(0), 3);
    }
}

TEST_F(RebuildTest, ShorterKeyIsPaddedWithBlanks) {
    // The blank record gives the longer branch; later records the shorter one.
    DbfBuilder b;
    b.field("K", 'C', 2).row({"a"}).row({"b"});
    open_pair(b, "IIF(K='a','XX','YYYY')", 4);
    // A stale byte in the work area must not reach the key.
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(ntx_keys(path("t.ntx")), (std::vector<KeyRec>{{"XX  ", 1}, {"YYYY", 2}}));
}

TEST_F(RebuildTest, FailedCompileKeepsTheOldProgram) {
    open_pair(keys_table(4, {"a"}), "K", 4);
    char* old = i4slot(0)->key_program;
    set_file_key_expr("K+");
    int16_t rc = 0;
    std::string err = reported([&] { rc = i4reindex(-1); });
    EXPECT_EQ(rc, -1);
    EXPECT_NE(err, "");
    EXPECT_EQ(i4slot(0)->key_program, old);
    EXPECT_EQ(i4slot(0)->locked, 0);
}

TEST_F(RebuildTest, FilterSkipsRecordsAndItsFailureStopsTheRebuild) {
    open_pair(keys_table(4, {"a", "b", "c"}), "K", 4);
    static int calls;
    calls = 0;
    i4filter([]() -> int16_t { return ++calls == 2 ? 1 : 0; });
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(ntx_keys(path("t.ntx")), expected({{"a", 1}, {"c", 3}}, 4));
    i4filter([]() -> int16_t { return -1; });
    EXPECT_EQ(i4reindex(-1), -1);
}

TEST_F(RebuildTest, LeftoverKeyIsNotPutToTheFilterAgain) {
    // Three records, two keys a page: the third is left over. The filter takes every record
    // once and refuses anything after.
    open_pair(keys_table(330, {"a", "b", "c"}), "K", 330);
    static int calls;
    calls = 0;
    i4filter([]() -> int16_t { return ++calls <= 3 ? 0 : 5; });
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(ntx_keys(path("t.ntx")).size(), 3u);
}

TEST_F(RebuildTest, EveryIndexOfTheTableIsRebuilt) {
    DbfBuilder b;
    b.field("A", 'C', 3).field("B", 'C', 3).row({"x", "2"}).row({"y", "1"});
    b.write(path("t.dbf"));
    write_index(path("a.ntx"), "A", 3);
    write_index(path("b.ntx"), "B", 3);
    ASSERT_EQ(d4open_excl("t"), 0);
    ASSERT_EQ(i4open("a"), 0);
    ASSERT_EQ(i4open("b"), 1);
    ASSERT_EQ(d4pack(), 0);
    EXPECT_EQ(ntx_keys(path("a.ntx")), expected({{"x", 1}, {"y", 2}}, 3));
    EXPECT_EQ(ntx_keys(path("b.ntx")), expected({{"1", 2}, {"2", 1}}, 3));
}

}  // namespace
