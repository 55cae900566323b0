// A table with several indexes: dbcrunch opens every index named before anything moves and
// rebuilds them all; ntxcheck checks each and ends with the worst status.
#include <filesystem>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

const std::string kDone = "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n";

class IndexesCliTest : public EngineTest {
  protected:
    // The sample table (a tenth of it marked deleted) and an index on NAME, one on BORN and one
    // on AMOUNT, all built for the table as it is.
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(run_tool("gendbf", {"--records", "300", "t.dbf"}, dir_).status, 0);
        for (const auto& [file, key] :
             {std::pair{"byname.ntx", "NAME"}, std::pair{"bydate.ntx", "BORN"},
              std::pair{"byamount.ntx", "AMOUNT"}}) {
            ProcessResult g = run_tool("ntxcreate", {"--table", "t.dbf", file, key}, dir_);
            ASSERT_EQ(g.status, 0) << g.err;
        }
        // ntxcreate writes empty indexes: one run over every index builds them for the table.
        ProcessResult r = run_dbcrunch({"t", "byname", "bydate", "byamount"}, dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        DbfImage d = read_dbf(path("t.dbf"));
        for (size_t i = 0; i < d.records.size(); i += 7)
            d.bytes[size_t(d.header_length) + i * size_t(d.record_length)] = '*';
        write_file(path("t.dbf"), d.bytes);
        kept_ = 0;
        for (size_t i = 0; i < d.records.size(); ++i)
            kept_ += i % 7 != 0;
    }

    std::vector<std::vector<unsigned char>> files() const {
        std::vector<std::vector<unsigned char>> all;
        for (const char* f : {"t.dbf", "byname.ntx", "bydate.ntx", "byamount.ntx"})
            all.push_back(read_file(path(f)));
        return all;
    }
    std::string ok() const {
        return "ok: " + std::to_string(kept_) + " keys for " + std::to_string(kept_) + " records";
    }

    int kept_ = 0;
};

TEST_F(IndexesCliTest, EveryIndexNamedIsRebuilt) {
    ProcessResult r = run_dbcrunch({"t", "byname", "bydate", "byamount"}, dir_);
    EXPECT_EQ(r.out, kDone);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ProcessResult check = run_tool("ntxcheck", {"t", "byname", "bydate", "byamount"}, dir_);
    EXPECT_EQ(check.out, "byname: " + ok() + "\nbydate: " + ok() + "\nbyamount: " + ok() + "\n");
    EXPECT_EQ(check.status, 0);
    // One index alone: its verdict as ever, without its name.
    check = run_tool("ntxcheck", {"t", "bydate"}, dir_);
    EXPECT_EQ(check.out, ok() + "\n");
    EXPECT_EQ(check.status, 0);
}

TEST_F(IndexesCliTest, AnIndexThatDoesNotOpenLeavesEveryFileAsItWas) {
    // An index of another table's key: its expression names a field this table does not have.
    ProcessResult g = run_tool("ntxcreate", {"other.ntx", "PRICE", "10"}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;  // the error shown
    };
    const Case cases[] = {
        {"the second one is missing", {"t", "byname", "missing"}, 120},
        {"the last one is missing", {"t", "byname", "bydate", "byamount", "missing"}, 120},
        {"the first one is missing", {"t", "missing", "byname"}, 120},
        {"one of another table's key", {"t", "byname", "other", "bydate"}, 270},
    };
    const auto before = files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult r = run_dbcrunch(c.args, dir_);
        EXPECT_EQ(r.out, " INDEX NOT FOUND\n");
        EXPECT_NE(r.err.find("Error Number:    " + std::to_string(c.code)), std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(files(), before);
    }
}

TEST_F(IndexesCliTest, AnIndexNamedTwiceIsRebuiltOnce) {
    // By the same name, by a path to it, and by a link: one index, whose lock the run would
    // otherwise wait for against itself.
    std::filesystem::create_symlink("byname.ntx", path("alias.ntx"));
    ProcessResult r =
        run_dbcrunch({"t", "byname", "bydate", "./byname.ntx", "alias", "byname"}, dir_);
    EXPECT_EQ(r.out, kDone);
    EXPECT_EQ(r.err,
              "warning: ./byname.ntx names BYNAME.NTX again: it is rebuilt once\n"
              "warning: alias names BYNAME.NTX again: it is rebuilt once\n"
              "warning: byname names BYNAME.NTX again: it is rebuilt once\n");
    EXPECT_EQ(r.status, 0);
    ProcessResult check = run_tool("ntxcheck", {"t", "byname", "bydate", "byamount"}, dir_);
    std::vector<std::string> lines = split_lines(check.out);
    ASSERT_GE(lines.size(), 3u) << check.out;
    EXPECT_EQ(lines[0], "byname: " + ok());
    EXPECT_EQ(lines[1], "bydate: " + ok());
    EXPECT_EQ(lines.back().substr(0, 19), "byamount: damaged: ");  // not named, not rebuilt
}

TEST_F(IndexesCliTest, NtxcheckSaysWhichIndexEachVerdictIsForAndEndsWithTheWorst) {
    ASSERT_EQ(run_dbcrunch({"t", "byname", "bydate"}, dir_).status, 0);
    // byamount is stale now: it still holds the dropped records' keys.
    ProcessResult check = run_tool("ntxcheck", {"t", "byname", "byamount", "bydate"}, dir_);
    std::vector<std::string> lines = split_lines(check.out);
    ASSERT_GE(lines.size(), 4u) << check.out;
    EXPECT_EQ(lines.front(), "byname: " + ok());
    EXPECT_EQ(lines.back(), "bydate: " + ok());
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, 10), "byamount: ") << lines[i];
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 19), "byamount: damaged: ");
    EXPECT_EQ(check.status, 1);

    // An index that cannot be opened is the worst; the others are checked all the same.
    check = run_tool("ntxcheck", {"t", "missing", "bydate"}, dir_);
    EXPECT_EQ(check.out, "bydate: " + ok() + "\n");
    EXPECT_NE(check.err.find("ntxcheck: cannot open the index missing\n"), std::string::npos);
    EXPECT_EQ(check.status, 2);
}

}  // namespace
