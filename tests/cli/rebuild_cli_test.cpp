// The whole job as a user runs it: dbcrunch on generated tables packs the table, rebuilds the
// index from the kept records, and closes with the date and the new count; ntxcheck and Perl
// XBase then read the index back.
#include <algorithm>
#include <ctime>

#include "dbf_builder.h"
#include "tool_fixture.h"

namespace {

const std::string kDone = "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n";

// The key that an expression over the sample table's fields gives for a record.
using KeyOf = std::string (*)(const std::string& record);

std::string field(const std::string& r, size_t offset, size_t length) {
    return r.substr(offset, length);
}
std::string name_key(const std::string& r) {
    return field(r, 9, 30);
}
std::string upper_name_key(const std::string& r) {
    std::string k = field(r, 9, 30);
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return k;
}
std::string born_key(const std::string& r) {
    return field(r, 77, 8);
}
// A numeric field's own text: blanks and the sign become '0', negative numbers complemented.
std::string amount_key(const std::string& r) {
    std::string k = field(r, 59, 12);
    bool negative = k.find('-') != std::string::npos;
    for (char& c : k) {
        if (c == ' ' || c == '-') c = '0';
        if (negative) c = char(0x5C - c);
    }
    return k;
}
std::string name_city_key(const std::string& r) {
    return field(r, 9, 30) + field(r, 39, 20);
}

struct ToolCase {
    const char* name;
    int records;
    const char* expr;
    KeyOf key;
};

class ToolTest : public EngineTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolTest, PacksRebuildsAndCloses) {
    const ToolCase& c = GetParam();
    ASSERT_EQ(run_tool("gendbf", {"--records", std::to_string(c.records), "t.dbf"}, dir_).status,
              0);
    ProcessResult g = run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", c.expr}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    DbfImage before = read_dbf(path("t.dbf"));

    ProcessResult r = run_dbcrunch({"t", "t"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_EQ(r.err, "");

    // The table: the kept records in their order, the count and today's date, one 0x1A.
    std::vector<std::string> kept;
    for (const std::string& rec : before.records)
        if (rec[0] == ' ') kept.push_back(rec);
    DbfImage after = read_dbf(path("t.dbf"));
    ASSERT_EQ(after.bytes.size(), size_t(before.header_length) + kept.size() * 100 + 1);
    EXPECT_EQ(after.records, kept);
    EXPECT_EQ(after.bytes.back(), 0x1A);
    EXPECT_EQ(after.stored_count, int32_t(kept.size()));
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    EXPECT_EQ(after.bytes[1], today.tm_year % 256);
    EXPECT_EQ(after.bytes[2], today.tm_mon + 1);
    EXPECT_EQ(after.bytes[3], today.tm_mday);
    EXPECT_TRUE(std::equal(before.bytes.begin() + 8, before.bytes.begin() + before.header_length,
                           after.bytes.begin() + 8));

    // The index: exactly the kept records' keys, in key order, equal keys by record number.
    std::vector<KeyRec> expected;
    for (size_t i = 0; i < kept.size(); ++i)
        expected.push_back({c.key(kept[i]), int32_t(i + 1)});
    std::stable_sort(expected.begin(), expected.end(),
                     [](const KeyRec& a, const KeyRec& b) { return a.key < b.key; });
    EXPECT_EQ(ntx_keys(path("t.ntx")), expected);

    ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "ok: " + std::to_string(kept.size()) + " keys for " +
                             std::to_string(kept.size()) + " records\n");

    if (!have_perl_xbase()) GTEST_SKIP() << kNoPerlXBase;
    ProcessResult x = xbase_in_index_order(dir_, "t.dbf", "t.ntx", "ID");
    ASSERT_EQ(x.status, 0) << x.err;
    std::string ids;
    for (const KeyRec& k : expected) {
        std::string id = kept[size_t(k.recno - 1)].substr(1, 8);
        ids += id.substr(id.find_first_not_of(' ')) + "\n";
    }
    EXPECT_EQ(x.out, ids);
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolTest,
                         ::testing::Values(ToolCase{"empty", 0, "NAME", name_key},
                                           ToolCase{"one record", 1, "UPPER(NAME)", upper_name_key},
                                           ToolCase{"text field", 3000, "NAME", name_key},
                                           ToolCase{"upper", 3000, "UPPER(NAME)", upper_name_key},
                                           ToolCase{"date", 3000, "BORN", born_key},
                                           ToolCase{"numeric field", 3000, "AMOUNT", amount_key},
                                           ToolCase{"concatenation", 3000, "NAME+CITY",
                                                    name_city_key}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

// A key that cannot be evaluated on one record's data names that record (its number in the
// packed table), so that the user can mend it; the other lines of the error are as ever.
TEST_F(EngineTest, AKeyThatFailsOnARecordNamesIt) {
    DbfBuilder b;
    b.field("AMOUNT", 'N', 8, 0);
    b.row({"       2"}).row({"       5"}, '*').row({"    1000"}).row({"       3"});
    b.write(path("t.dbf"));
    ProcessResult g = run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", "AMOUNT^AMOUNT"}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    // ntxcheck reads the keys as the rebuild does, and says the same (of the table as it is
    // before the pack, where that record is the third).
    ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
    EXPECT_EQ(check.err, error_screen(540, "Overflow while Evaluating Expression",
                                      {"AMOUNT^AMOUNT", "Record 3"}) +
                             "ntxcheck: the key cannot be built for every record\n");
    EXPECT_EQ(check.status, 2);
    ProcessResult r = run_dbcrunch({"t", "t"}, dir_);
    EXPECT_EQ(r.err, error_screen(540, "Overflow while Evaluating Expression",
                                  {"AMOUNT^AMOUNT", "Record 2"}));
    EXPECT_EQ(r.out, " PACK FAILED\n");
    EXPECT_EQ(r.status, 1);
    // The pack has moved its records but not rebuilt its index: it waits for its next run.
    check = run_tool("ntxcheck", {"t", "t"}, dir_);
    EXPECT_EQ(check.out,
              "stopped: a pack of T.DBF was stopped (its journal T.DBF.PKJ is there); the next "
              "run of dbcrunch on the table finishes it\n");
    EXPECT_EQ(check.status, 1);
}

}  // namespace
