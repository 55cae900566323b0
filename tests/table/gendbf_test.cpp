// The sample table generator: its tables open in the engine with the share of deleted
// records asked for, and its command line refuses what it cannot do.
#include <filesystem>
#include <set>
#include <string>

#include "run_process.h"
#include "table_test.h"

namespace {

const std::string kGendbf = std::string(TOOLS_DIR) + "/gendbf";

// Runs the generator in the test's own folder, so the bare file names in its arguments are the
// files that path() names, and reads its tables back through the engine.
class GendbfTest : public TableTest {
  protected:
    ProcessResult gendbf(const std::vector<std::string>& args) {
        return run_process(kGendbf, args, dir_);
    }
    // The field's raw bytes in the record last read, padding included, so a blank date compares
    // equal to eight spaces.
    std::string field(const FieldInfo& f) const {
        return std::string(d4current()->current_record + f.offset, size_t(f.length));
    }
};

TEST_F(GendbfTest, TableOpensWithTheAskedShareDeleted) {
    ProcessResult r = gendbf({"--records", "1000", "--deleted", "25", "sample.dbf"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(d4open("sample"), 0);
    EXPECT_EQ(d4reccount(), 1000);
    EXPECT_EQ(d4reclen(), 100);
    const TableSlot* t = d4current();
    ASSERT_EQ(t->field_count, 8);
    std::set<char> types;
    for (int i = 0; i < t->field_count; ++i)
        types.insert(t->fields[i].type);
    EXPECT_EQ(types, (std::set<char>{'C', 'N', 'D', 'L'}));
    EXPECT_EQ(t->fields[3].decimals, 2);
    std::vector<unsigned char> bytes = read_file(path("sample.dbf"));
    EXPECT_EQ(le_get32(bytes.data() + 4), 1000u);
    // Header, 1000 records of 100 bytes, and the end byte 0x1A.
    EXPECT_EQ(bytes.size(), size_t(d4header_length(t)) + 1000 * 100 + 1);
    EXPECT_EQ(bytes.back(), 0x1A);

    int deleted = 0, blank_dates = 0, negative = 0;
    core_state.read_lock_mode = 0;
    for (int32_t r = 1; r <= 1000; ++r) {
        ASSERT_EQ(d4go(r), 0);
        const TableSlot* s = d4current();
        deleted += s->current_record[0] == '*';
        blank_dates += field(s->fields[5]) == "        ";
        negative += field(s->fields[3]).find('-') != std::string::npos;
        // The first field holds the record's own number, which also shows that d4go landed on the
        // right record.
        EXPECT_EQ(std::stol(field(s->fields[0])), r);
        // With two decimals behind it, a point at index 9 makes the field 12 characters wide.
        EXPECT_EQ(field(s->fields[3])[9], '.');  // two decimals
    }
    // The share is met exactly, not on average: 25 percent of 1000 is 250. For blank dates and
    // negative numbers it is enough that some occur.
    EXPECT_EQ(deleted, 250);
    EXPECT_GT(blank_dates, 0);
    EXPECT_GT(negative, 0);
}

// Equal arguments must give equal bytes, header included; c.dbf differs from a.dbf only in the
// seed asked for.
TEST_F(GendbfTest, SameArgumentsSameFile) {
    ASSERT_EQ(gendbf({"--records", "300", "a.dbf"}).status, 0);
    ASSERT_EQ(gendbf({"--records", "300", "b.dbf"}).status, 0);
    ASSERT_EQ(gendbf({"--records", "300", "--seed", "2", "c.dbf"}).status, 0);
    EXPECT_EQ(read_file(path("a.dbf")), read_file(path("b.dbf")));
    EXPECT_NE(read_file(path("a.dbf")), read_file(path("c.dbf")));
}

TEST_F(GendbfTest, EmptyTableAndReplacing) {
    ASSERT_EQ(gendbf({"--records", "0", "e.dbf"}).status, 0);
    ASSERT_EQ(d4open("e"), 0);
    EXPECT_EQ(d4reccount(), 0);
    EXPECT_EQ(read_file(path("e.dbf")).back(), 0x1A);
    // The engine lets go of the file before the generator is asked to replace it.
    EXPECT_EQ(d4close(), 0);
    ProcessResult r = gendbf({"--records", "5", "e.dbf"});
    // Refusing to overwrite is status 1, apart from the 2 of a wrong command line, and the message
    // must name the option that allows it.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos);
    EXPECT_EQ(gendbf({"--force", "--records", "5", "e.dbf"}).status, 0);
    // A header of 32 bytes, 32 for each of 8 fields and 1 closing byte is 289; five records add
    // 500 and the end byte 1, 790 in all.
    EXPECT_EQ(read_file(path("e.dbf")).size(), 289u + 500 + 1);
}

TEST_F(GendbfTest, WrongCommandLinesShowUsage) {
    // Covers no file name, values that are no number or out of range, unknown options, a single
    // dash, two file names, and an option whose value is missing.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--records", "ten", "x.dbf"},
        {"--records", "-1", "x.dbf"},
        {"--records", "20000001", "x.dbf"},
        {"--deleted", "101", "x.dbf"},
        {"--bogus", "x.dbf"},
        {"-x"},
        {"-records", "5", "x.dbf"},
        {"x.dbf", "y.dbf"},
        {"x.dbf", "--records"},
    };
    for (const auto& args : wrong) {
        ProcessResult r = gendbf(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("gendbf"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    // Nothing may be created even where a good name came before the mistake, nor may "-x" be taken
    // for a file name.
    EXPECT_FALSE(file_exists(path("x.dbf")));
    EXPECT_FALSE(file_exists(path("-x")));
}

TEST_F(GendbfTest, HelpPrintsUsageAndWritesNothing) {
    for (const char* ask : {"-h", "--help"}) {
        ProcessResult r = gendbf({ask});
        EXPECT_EQ(r.status, 0) << ask;
        // rfind from position 0 can match only at the start, so this tests that the output begins
        // with the usage line.
        EXPECT_EQ(r.out.rfind("usage: gendbf", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        ProcessResult n = run_process(std::string(TOOLS_DIR) + "/ntxcreate", {ask}, dir_);
        EXPECT_EQ(n.status, 0) << ask;
        EXPECT_EQ(n.out.rfind("usage: ntxcreate", 0), 0u) << n.out;
        EXPECT_EQ(n.err, "");
    }
    // Holds for both tools, since both ran in this folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
