// Past what the engine's arena can sort for UPPER(NAME), the tool still packs and rebuilds (in
// the scratch region), and the index is byte for byte the one a larger arena gives.
#include "tool_fixture.h"

namespace {

// The largest count of 30-byte keys that the arena's plan holds is 421,800 (rebuild_bench
// shows it); with 10% deleted, 470,000 records keep 423,000.
constexpr int kRecords = 470000;
constexpr int kKept = 423000;

using ScaleCliTest = EngineTest;

TEST_F(ScaleCliTest, PastTheArenasLimitThePackStillRebuilds) {
    ASSERT_EQ(run_tool("gendbf", {"--records", std::to_string(kRecords), "t.dbf"}, dir_).status, 0);
    ASSERT_EQ(run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", "UPPER(NAME)"}, dir_).status, 0);
    ProcessResult r = run_dbcrunch({"t", "t"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n");
    EXPECT_EQ(r.err, "");
    ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out,
              "ok: " + std::to_string(kKept) + " keys for " + std::to_string(kKept) + " records\n");
    const std::vector<unsigned char> from_tool = read_file(dir_ + "/t.ntx");

    // The same table rebuilt in an arena that holds the sort (spilling through runs).
    ASSERT_EQ(d4init(), 0);
    ASSERT_EQ(m4setup(1 << 20, 0, 1), 1 << 20);
    i4sort_memory(0);
    ASSERT_EQ(d4open_excl((dir_ + "/t").c_str()), 0);
    ASSERT_EQ(i4open((dir_ + "/t").c_str()), 0);
    RebuildJob job;
    ASSERT_EQ(i4reindex(-1, &job), 0);
    EXPECT_FALSE(job.scratch_used);
    ASSERT_EQ(d4close_all(), 0);
    const std::vector<unsigned char> from_arena = read_file(dir_ + "/t.ntx");
    // The header's version (bytes 2 and 3) counts the rebuilds; everything else is the same.
    ASSERT_EQ(from_tool.size(), from_arena.size());
    EXPECT_TRUE(std::equal(from_tool.begin(), from_tool.begin() + 2, from_arena.begin()));
    EXPECT_TRUE(std::equal(from_tool.begin() + 4, from_tool.end(), from_arena.begin() + 4));
}

// The rebuilt tree has every leaf at one depth, as the programs that share the files require:
// ntxcheck warns of anything else. DBCRUNCH_BALANCED_RECORDS runs it at another size (the
// README's long runs use 10,000,000).
TEST_F(ScaleCliTest, RebuiltTreeHasEveryLeafAtOneDepth) {
    const char* wanted = std::getenv("DBCRUNCH_BALANCED_RECORDS");
    const long records = wanted != nullptr ? std::atol(wanted) : 100000;
    ASSERT_GT(records, 0);
    const std::string count = std::to_string(records);
    ASSERT_EQ(run_tool("gendbf", {"--records", count, "--deleted", "0", "t.dbf"}, dir_).status, 0);
    ASSERT_EQ(run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", "UPPER(NAME)"}, dir_).status, 0);
    ProcessResult r = run_dbcrunch({"t", "t"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
    EXPECT_EQ(check.out, "ok: " + count + " keys for " + count + " records\n");
    EXPECT_EQ(check.status, 0);
}

}  // namespace
