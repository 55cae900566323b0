// Byte-range locks on open files: two opens of one file conflict as two programs would.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine_test.h"

namespace {

class U4LockTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(d4init(), 0);
        write_file(path("F.DAT"), {1, 2, 3});
        a_ = u4open("F.DAT", 0);
        b_ = u4open("F.DAT", 0);
        ASSERT_GE(a_, 0);
        ASSERT_GE(b_, 0);
        os::clear_faults();
    }
    void TearDown() override {
        os::close(a_);
        os::close(b_);
        EngineTest::TearDown();
    }
    int16_t a_ = -1, b_ = -1;
};

TEST_F(U4LockTest, TwoOpensConflictAndWaitForEachOther) {
    ASSERT_EQ(u4lock(a_, u4lock_base, 10, 0), 0);
    EXPECT_EQ(u4lock(b_, u4lock_base + 9, 1, 0), -2);
    EXPECT_EQ(u4lock(b_, u4lock_base + 10, 1, 0), 0);  // outside the range
    EXPECT_EQ(error_state.last_error, 0);
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        u4unlock(a_, u4lock_base, 10);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(u4lock(b_, u4lock_base, 1, 1), 0);
    releaser.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(u4lock(a_, u4lock_base, 1, 0), -2);
}

TEST_F(U4LockTest, ErrorNumbers) {
    struct Case {
        os::Op op;
        os::Fault fault;
        int16_t result;
        int16_t error;
    };
    const Case cases[] = {
        {os::Op::lock, os::Fault::errno22, 0, 0},  // no lock support: every lock succeeds
        {os::Op::lock, os::Fault::errno13, -2, 0},
        {os::Op::lock, os::Fault::errno_other, -1, 400},
        {os::Op::unlock, os::Fault::errno22, 0, 0},
        {os::Op::unlock, os::Fault::errno_other, -1, 450},
    };
    for (const Case& c : cases) {
        error_state.last_error = 0;
        os::clear_faults();
        os::inject(c.op, 1, c.fault);
        ::testing::internal::CaptureStderr();
        int16_t rc =
            c.op == os::Op::lock ? u4lock(a_, u4lock_base, 1, 0) : u4unlock(a_, u4lock_base, 1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(error_state.last_error, c.error);
        if (c.error == 400) {
            EXPECT_NE(err.find("errno"), std::string::npos);
            EXPECT_NE(err.find("         5"), std::string::npos);
        }
    }
}

TEST_F(U4LockTest, WaitOfMoreThanASecondIsShownOnATerminalAndOffOne) {
    struct Case {
        const char* what;
        bool terminal;
        int held_ms;
        std::string shown;
    };
    const Case cases[] = {
        {"on a terminal, 1.6 s", true, 1600, "waiting: F.DAT is locked by another program\r\x1b[K"},
        {"on a terminal, 0.3 s", true, 300, ""},
        {"off a terminal, 1.3 s", false, 1300,
         "waiting: F.DAT is locked by another program\nwaited: F.DAT is free again\n"},
        {"off a terminal, 0.3 s", false, 300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoticeConsole console;  // as the tool installs it
        u4notice_hook(u4notice_console, &console);
        ASSERT_EQ(u4lock(a_, u4lock_base, 1, 0), 0);
        int16_t rc = -9;
        std::string shown = on_console(c.terminal, [&] {
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.held_ms));
                u4unlock(a_, u4lock_base, 1);
            });
            rc = u4lock(b_, u4lock_base, 1, 1);
            releaser.join();
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(shown, c.shown);
        u4unlock(b_, u4lock_base, 1);
    }
}

// What the hook hears of a wait: its begin once it has lasted the second, and its end, granted
// or failed; a lock granted within the second is no wait.
TEST_F(U4LockTest, WaitIsToldThroughTheNoticeHook) {
    struct Case {
        const char* what;
        std::vector<os::Fault> faults;  // of the try, the timed wait, then the waiting lock
        int16_t result;
        std::vector<NoticeKind> heard;
    };
    const Case cases[] = {
        {"granted within the second", {os::Fault::errno13}, 0, {}},
        {"granted after the second",
         {os::Fault::errno13, os::Fault::errno13},
         0,
         {NoticeKind::lock_wait, NoticeKind::lock_granted}},
        {"refused while waiting, then reported",
         {os::Fault::errno13, os::Fault::errno13, os::Fault::errno_other},
         -1,
         {NoticeKind::lock_wait, NoticeKind::lock_failed, NoticeKind::report}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Heard {
            std::vector<NoticeKind> kinds;
            std::vector<std::string> subjects;
        } heard;
        u4notice_hook(
            [](const Notice& n, void* context) {
                Heard& h = *static_cast<Heard*>(context);
                h.kinds.push_back(n.kind);
                if (n.kind != NoticeKind::report) h.subjects.push_back(n.subject);
            },
            &heard);
        os::clear_faults();
        for (size_t i = 0; i < c.faults.size(); ++i)
            os::inject(os::Op::lock, int(i + 1), c.faults[i]);
        std::string err = reported([&] { EXPECT_EQ(u4lock(a_, u4lock_base, 1, 1), c.result); });
        EXPECT_EQ(heard.kinds, c.heard);
        for (const std::string& s : heard.subjects)
            EXPECT_EQ(s, "F.DAT");
        EXPECT_EQ(err.find("Error Number:    400") != std::string::npos, c.result < 0) << err;
        u4unlock(a_, u4lock_base, 1);
    }
    // Without a hook, as at start-up, a wait past the second shows nothing, on a terminal too.
    u4notice_hook(nullptr, nullptr);
    os::clear_faults();
    os::inject(os::Op::lock, 1, os::Fault::errno13);
    os::inject(os::Op::lock, 2, os::Fault::errno13);
    EXPECT_EQ(on_console(true, [&] { EXPECT_EQ(u4lock(a_, u4lock_base, 1, 1), 0); }), "");
}

// An injected conflict is a conflict at every kind of lock call, also the timed wait: the
// caller goes on waiting, and the lock is granted once the conflicts are over.
TEST_F(U4LockTest, InjectedConflictsWaitThenTheLockIsGranted) {
    os::inject(os::Op::lock, 1, os::Fault::errno13);  // the try without waiting
    os::inject(os::Op::lock, 2, os::Fault::errno13);  // the first timed wait
    error_state.last_error = 0;
    std::string err = reported([&] { EXPECT_EQ(u4lock(a_, u4lock_base, 1, 1), 0); });
    EXPECT_EQ(error_state.last_error, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(u4lock(b_, u4lock_base, 1, 0), -2);  // really held now
}

}  // namespace
