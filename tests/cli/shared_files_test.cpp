// The tools on files that an xBase runtime sharing our users' files wrote (tests/fixtures/runtime):
// its free pages are read, its indexes are rebuilt with every leaf at one depth (a unique one
// stays unique), and indexes it marks with what this engine does not keep are refused before
// anything moves.
#include "tool_fixture.h"

namespace {

class SharedFilesTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        for (const char* name : {"PEOPLE.DBF", "NAME.NTX", "DESC.NTX", "FOR.NTX", "CITYU.NTX"})
            copy_fixture(std::string("runtime/") + name, path(name));
    }
};

TEST_F(SharedFilesTest, DescendingAndConditionIndexesAreRefusedBeforeAnythingMoves) {
    struct Case {
        const char* index;
        const char* reason;
    };
    for (const Case c : {Case{"DESC", "a descending index is not supported"},
                         Case{"FOR", "an index with a FOR condition is not supported"}}) {
        SCOPED_TRACE(c.index);
        const std::string file = std::string(c.index) + ".NTX";
        const std::vector<unsigned char> dbf = read_file(path("PEOPLE.DBF"));
        const std::vector<unsigned char> ntx = read_file(path(file));
        ProcessResult r = run_dbcrunch({"PEOPLE", c.index}, dir_);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, " INDEX NOT FOUND\n");
        EXPECT_EQ(r.err, error_screen(320, "File is not an Index File", {file, c.reason}));
        EXPECT_EQ(read_file(path("PEOPLE.DBF")), dbf);
        EXPECT_EQ(read_file(path(file)), ntx);
    }
}

// Its free page (count 0, the link in the child field of entry 0's slot) is no damage.
TEST_F(SharedFilesTest, NtxcheckFollowsTheRuntimeFreeList) {
    const std::vector<unsigned char> ntx = read_file(path("NAME.NTX"));
    ProcessResult r = run_tool("ntxcheck", {"PEOPLE", "NAME"}, dir_);
    EXPECT_EQ(r.out, "ok: 400 keys for 400 records\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("NAME.NTX")), ntx);
}

// The tool packs the table (40 records marked deleted) and rebuilds either index, which
// ntxcheck then finds sound, every leaf at one depth; the unique one keeps its unique word.
TEST_F(SharedFilesTest, RuntimeIndexesAreRebuilt) {
    struct Case {
        const char* index;
        const char* verdict;
    };
    for (const Case c : {Case{"NAME", "ok: 360 keys for 360 records\n"},
                         Case{"CITYU", "ok: 7 keys for 360 records\n"}}) {
        SCOPED_TRACE(c.index);
        copy_fixture("runtime/PEOPLE.DBF", path("PEOPLE.DBF"));
        ProcessResult r = run_dbcrunch({"PEOPLE", c.index}, dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        ProcessResult check = run_tool("ntxcheck", {"PEOPLE", c.index}, dir_);
        EXPECT_EQ(check.out, c.verdict);
        EXPECT_EQ(check.status, 0);
    }
    NtxHeader h;
    ntx_header_decode(read_file(path("CITYU.NTX")).data(), &h);
    EXPECT_EQ(h.unique, 1);
}

}  // namespace
