#include <filesystem>

#include "engine_test.h"
#include "run_process.h"

namespace {

using UsageTest = EngineTest;

TEST_F(UsageTest, FewerThanTwoArgumentsPrintUsageAndTouchNothing) {
    const std::string usage =
        "USAGE: DBCRUNCH <database> <index>\n"
        "Extended Functions such as DESCEND are not supported\n"
        "Courtesy of Quillmoor (555) 014-2967\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"one"}}) {
        ProcessResult r = run_dbcrunch(args, dir_);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 255);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
