// The progress line as a person at a terminal sees it: a phase that lasts more than a second
// says what the tool does and how far it is, in place, and the line goes at the phase's end;
// off a terminal nothing is written.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "spawned_process.h"
#include "tool_fixture.h"

namespace {

const std::string kDone = "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n";

// The bytes a process has read so far (its rchar), or -1.
long long bytes_read(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = -1;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return -1;
}

TEST_F(EngineTest, ALongPhaseShowsWhatAndHowFarOnATerminalOnly) {
    ASSERT_EQ(run_tool("gendbf", {"--records", "200000", "t.dbf"}, dir_).status, 0);
    // A key that takes a while to build, so that the reading of the records can be caught.
    const std::string key =
        "STR(VAL(STR(AMOUNT*1.5,20,6)),20,6)+STR(VAL(STR(AMOUNT*2.5,20,6)),20,6)+"
        "STR(VAL(STR(AMOUNT*3.5,20,6)),20,6)+STR(VAL(STR(AMOUNT*4.5,20,6)),20,6)";
    ProcessResult g = run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", key}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    // The index opened last gets its keys from the pack's moves; the other one is rebuilt
    // from the records read again.
    const std::string short_key = "SUBSTR(NAME,1,1)";
    g = run_tool("ntxcreate", {"--table", "t.dbf", "u.ntx", short_key}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    const auto table = read_file(path("t.dbf")), index = read_file(path("t.ntx"));
    const auto other = read_file(path("u.ntx"));
    const long long size = static_cast<long long>(table.size());
    // What the sort of the short keys may read back from its spool file: 1 + 4 bytes a record.
    const long long spool = (size / 100) * 5;
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "off a terminal");
        write_file(path("t.dbf"), table);
        write_file(path("t.ntx"), index);
        write_file(path("u.ntx"), other);
        auto tool = spawn_dbcrunch({"t", "t", "u"}, dir_, terminal);
        // The pack reads the table once; then the rebuild of T.NTX reads it again for the
        // keys. A fifth into that, the tool is held for more than a second, as a slow disk
        // would hold it.
        while (tool->running() && bytes_read(tool->pid()) < size + spool + size / 5)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(tool->running()) << "the tool ended before it was caught reading";
        tool->signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        tool->signal(SIGCONT);
        ProcessResult r = tool->wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kDone);
        if (!terminal) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        const std::string line = "reading records for the index T.NTX: ";
        EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
        // Rewritten in place, never a line of its own, and erased at the end.
        EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
        ASSERT_GE(r.err.size(), 4u);
        EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K") << r.err;
        const size_t percent = r.err.find('%');
        ASSERT_NE(percent, std::string::npos) << r.err;
        const int shown = std::stoi(r.err.substr(line.size(), percent - line.size()));
        EXPECT_GE(shown, 20);
        EXPECT_LE(shown, 100);
    }
}

TEST_F(EngineTest, ALongPackShowsHowFarItIs) {
    ASSERT_EQ(run_tool("gendbf", {"--records", "1000000", "t.dbf"}, dir_).status, 0);
    ProcessResult g = run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", "ID"}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    const long long size = static_cast<long long>(std::filesystem::file_size(path("t.dbf")));
    auto tool = spawn_dbcrunch({"t", "t"}, dir_, true);
    // Caught among the pack's chunks, and held there for more than a second.
    while (tool->running() && bytes_read(tool->pid()) < size / 5)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(tool->running()) << "the tool ended before it was caught packing";
    ASSERT_LT(bytes_read(tool->pid()), size) << "the pack was over before it was caught";
    tool->signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    tool->signal(SIGCONT);
    ProcessResult r = tool->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    const std::string line = "packing T.DBF: ";
    EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\r\x1b[K"), std::string::npos) << r.err;
}

}  // namespace
