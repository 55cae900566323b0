// The tool's table open as a user sees it: the error screen on standard error, the
// driver's line on standard output, and the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "engine_test.h"
#include "run_process.h"
#include "tool_fixture.h"

namespace {

using TableCliTest = EngineTest;

TEST_F(TableCliTest, TablesThatDoNotOpen) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;  // written as bad.dbf unless empty
        std::string argument;
        std::string screen;
    };
    std::vector<unsigned char> big_header =
        DbfBuilder().field("A", 'C', 3).header_length(32768).bytes();
    std::vector<unsigned char> wide =
        DbfBuilder().field("A", 'C', 32000).field("B", 'C', 767).bytes();
    const Case cases[] = {
        {"missing",
         {},
         "missing",
         error_screen(120, "Opening File", {"MISSING.DBF", "No such file or directory"})},
        {"five bytes",
         {3, 0, 0, 0, 0},
         "bad",
         error_screen(200, "File is not a Database:", {"BAD.DBF"})},
        {"header length over 32767", big_header, "bad.dbf",
         error_screen(200, "File is not a Database:", {"BAD.DBF"})},
        {"record length over 32767", wide, "Bad",
         error_screen(260, "Record Length is Too Large", {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.bytes.empty()) write_file(path("bad.dbf"), c.bytes);
        std::vector<unsigned char> before = read_file(path("bad.dbf"));
        ProcessResult r = run_dbcrunch({c.argument, "x"}, dir_);
        EXPECT_EQ(r.err, c.screen);
        EXPECT_EQ(r.out, " DATABASE NOT FOUND\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(read_file(path("bad.dbf")), before);  // a table that did not open is untouched
    }
}

TEST_F(TableCliTest, TableStoredInLowerCaseOpens) {
    // The table opens, so the next step is the index, which is missing here.
    DbfBuilder().field("NAME", 'C', 8).row({"ann"}).row({"bob"}, '*').write(path("customer.dbf"));
    std::vector<unsigned char> before = read_file(path("customer.dbf"));
    ProcessResult r = run_dbcrunch({"customer", "x", "ignored"}, dir_);
    EXPECT_EQ(r.err, error_screen(120, "Opening File", {"X.NTX", "No such file or directory"}));
    EXPECT_EQ(r.out, " INDEX NOT FOUND\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(path("customer.dbf")), before);
}

TEST_F(TableCliTest, TableWithAnIndexIsPackedAndItsIndexRebuilt) {
    DbfBuilder b;
    b.field("NAME", 'C', 8).row({"cy"}).row({"bob"}, '*').row({"ann"});
    b.write(path("cust.dbf"));
    ProcessResult g =
        run_process(std::string(TOOLS_DIR) + "/ntxcreate", {"cust.ntx", "NAME", "8"}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    ProcessResult r = run_dbcrunch({"cust", "cust"}, dir_);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n");
    EXPECT_EQ(r.status, 0);
    std::vector<unsigned char> after = read_file(path("cust.dbf"));
    ASSERT_EQ(after.size(), size_t(b.computed_header_length() + 2 * 9 + 1));
    EXPECT_EQ(after[4], 2);
    ProcessResult check = run_process(std::string(TOOLS_DIR) + "/ntxcheck", {"cust", "cust"}, dir_);
    EXPECT_EQ(check.out, "ok: 2 keys for 2 records\n");
    EXPECT_EQ(check.status, 0);
}

TEST_F(TableCliTest, TheSpellingGivenWinsOverOtherCaseVariants) {
    // Two different tables whose names differ only in case, and an index of the lower-case one.
    DbfBuilder lower, upper;
    lower.field("NAME", 'C', 8).row({"cy"}).row({"bob"}, '*').row({"ann"});
    upper.field("NAME", 'C', 8).row({"zed"}).row({"yan"}).row({"xu"}, '*').row({"wim"});
    lower.write(path("cust.dbf"));
    upper.write(path("CUST.DBF"));
    const std::vector<unsigned char> upper_before = read_file(path("CUST.DBF"));
    ProcessResult g =
        run_process(std::string(TOOLS_DIR) + "/ntxcreate", {"cust.ntx", "NAME", "8"}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    ASSERT_TRUE(file_exists(path("cust.ntx")));

    const std::string warning =
        "warning: ./CUST.DBF and ./cust.dbf differ only in case: ./cust.dbf is taken\n";
    ProcessResult r = run_dbcrunch({"./cust.dbf", "./cust.ntx"}, dir_);
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(r.out, "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_dbf(path("cust.dbf")).stored_count, 2);  // the one named was packed
    EXPECT_EQ(read_file(path("CUST.DBF")), upper_before);   // the other is untouched

    const std::string ntxcheck = std::string(TOOLS_DIR) + "/ntxcheck";
    ProcessResult check = run_process(ntxcheck, {"./cust.dbf", "./cust.ntx"}, dir_);
    EXPECT_EQ(check.err, warning);
    EXPECT_EQ(check.out, "ok: 2 keys for 2 records\n");
    EXPECT_EQ(check.status, 0);
    // Named in upper case, the other table is taken, and the index does not fit it.
    check = run_process(ntxcheck, {"./CUST.DBF", "./cust.ntx"}, dir_);
    EXPECT_EQ(check.err,
              "warning: ./CUST.DBF and ./cust.dbf differ only in case: ./CUST.DBF is taken\n");
    EXPECT_EQ(check.status, 1);
}

// What the pack and the close mend at a table's end is told, one line each, and mended as
// ever: a record cut off (its bytes dropped) and a header count that the file does not hold
// (the true count written).
TEST_F(TableCliTest, DamageAtTheEndIsToldAndMendedAsEver) {
    struct Case {
        const char* what;
        std::vector<unsigned char> tail;  // after the three whole records
        int64_t stated;                   // the header's count; -1: the true one
        std::string err;
    };
    const std::string cut = "warning: T.DBF ends inside a record: the ";
    const std::string counts = "warning: T.DBF's header counts ";
    const Case cases[] = {
        {"the end byte", {0x1A}, -1, ""},
        {"no end byte", {}, -1, ""},
        {"a record cut off, counted in the header",
         {' ', 'd', 'a', 'n'},
         4,
         cut + "4 bytes after record 3 are dropped\n" + counts +
             "4 records, the file holds 3: the count is corrected\n"},
        {"a cut record and then the end byte",
         {' ', 'd', 0x1A},
         -1,
         cut + "3 bytes after record 3 are dropped\n"},
        {"one byte, taken for the end byte", {0x00}, -1, ""},
        {"a count too high",
         {0x1A},
         1000,
         counts + "1000 records, the file holds 3: the count is corrected\n"},
        {"a count too low",
         {0x1A},
         1,
         counts + "1 record, the file holds 3: the count is corrected\n"},
        {"a count past 2^31",
         {0x1A},
         0xFFFFFFFF,
         counts + "4294967295 records, the file holds 3: the count is corrected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DbfBuilder b;
        b.field("NAME", 'C', 8).row({"cy"}).row({"bob"}, '*').row({"ann"}).tail(c.tail);
        if (c.stated >= 0) b.stored_count(uint32_t(c.stated));
        b.write(path("t.dbf"));
        ProcessResult g =
            run_process(std::string(TOOLS_DIR) + "/ntxcreate", {"t.ntx", "NAME", "8"}, dir_);
        ASSERT_EQ(g.status, 0) << g.err;
        ProcessResult r = run_dbcrunch({"t", "t"}, dir_);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n");
        EXPECT_EQ(r.status, 0);
        // The outcome as for the whole table: the two kept records, their count, one end byte.
        DbfImage after = read_dbf(path("t.dbf"));
        EXPECT_EQ(after.bytes.size(), size_t(b.computed_header_length() + 2 * 9 + 1));
        EXPECT_EQ(after.stored_count, 2);
        ASSERT_EQ(after.records.size(), 2u);
        EXPECT_EQ(after.records[1], " ann     ");
        EXPECT_EQ(after.bytes.back(), 0x1A);
        // ntxcheck does not judge the table's end: it says nothing of it.
        ProcessResult check = run_process(std::string(TOOLS_DIR) + "/ntxcheck", {"t", "t"}, dir_);
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.out, "ok: 2 keys for 2 records\n");
        std::remove(path("t.ntx").c_str());
    }
}

}  // namespace
