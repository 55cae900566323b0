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
    // One argument is a usage error, also when it looks like an option other than --version.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"one"},
                                                 {"--help"},
                                                 {"-v"},
                                                 {"--versio"},
                                                 {"--VERSION"},
                                                 {"--version=1"},
                                                 {""}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        ProcessResult r = run_dbcrunch(args, dir_);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 255);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(UsageTest, VersionAloneNamesTheToolAndTheProjectsVersion) {
    for (const char* tool : {"dbcrunch", "ntxcheck", "ntxcreate"}) {
        ProcessResult r = run_process(std::string(TOOLS_DIR) + "/" + tool, {"--version"}, dir_);
        EXPECT_EQ(r.out, std::string(tool) + " " DBCRUNCH_VERSION "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0) << tool;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(UsageTest, VersionWithMoreArgumentsIsNoOption) {
    // Beside another argument it is a name (dbcrunch, ntxcheck) or a usage error (ntxcreate),
    // never a version that ends the run as a success.
    ProcessResult r = run_dbcrunch({"--version", "x"}, dir_);
    EXPECT_EQ(r.out, " DATABASE NOT FOUND\n");
    EXPECT_EQ(r.err,
              error_screen(120, "Opening File", {"--VERSION.DBF", "No such file or directory"}));
    EXPECT_EQ(r.status, 255);
    for (const char* tool : {"ntxcheck", "ntxcreate"}) {
        r = run_process(std::string(TOOLS_DIR) + "/" + tool, {"--version", "x"}, dir_);
        EXPECT_EQ(r.out, "") << tool;
        EXPECT_NE(r.err, "") << tool;
        EXPECT_EQ(r.status, 2) << tool;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(UsageTest, StandardInputIsNeverReadForAKey) {
    // Off a terminal the key is Enter at once: whatever standard input holds is a script's
    // data, not an answer to the screen, and a program that leaves its input unread still ends
    // normally for the runner.
    const std::string screen =
        "\n          Error Number:    120\n\n          Opening File\n          MISSING.DBF\n"
        "          No such file or directory\n\n          Press a key ...\n";
    for (const std::string& input :
         {std::string("q"), std::string("\x1b[A"), std::string(1 << 20, 'k')}) {
        ProcessResult r = run_dbcrunch({"missing", "x"}, dir_, input);
        EXPECT_EQ(split_lines(r.err), split_lines(screen));
        EXPECT_EQ(r.out, " DATABASE NOT FOUND\n");
        EXPECT_EQ(r.status, 255);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(UsageTest, ATablesErrorInAScriptLoopLeavesTheListToTheLoop) {
    // A loop over a list of tables that reads the list from its standard input: the error for
    // one table takes nothing of the list, so every table named after it is still tried.
    write_file(path("list"),
               {'m', 'i', 's', 's', 'i', 'n', 'g', '\n', 'a', 'n', 'n', '\n', 'b', 'o', 'b', '\n'});
    ProcessResult r = run_process(
        "/bin/sh", {"-c", "while read t; do \"$0\" \"$t\" \"$t\"; done < list", DBCRUNCH_EXE},
        dir_);
    EXPECT_EQ(r.out, " DATABASE NOT FOUND\n DATABASE NOT FOUND\n DATABASE NOT FOUND\n");
    for (const char* name : {"MISSING.DBF", "ANN.DBF", "BOB.DBF"})
        EXPECT_NE(r.err.find(std::string("\n          ") + name + "\n"), std::string::npos)
            << name << " was not tried: " << r.err;
}

}  // namespace
