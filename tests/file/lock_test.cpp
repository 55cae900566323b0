// Byte-range locks on open files: two opens of one file conflict as two programs would.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

TEST_F(U4LockTest, WaitOfMoreThanASecondShownOnATerminalOnly) {
    struct Case {
        const char* what;
        bool terminal;
        int held_ms;
        std::string shown;
    };
    const Case cases[] = {
        {"on a terminal, 1.6 s", true, 1600, "waiting: F.DAT is locked by another program\r\x1b[K"},
        {"on a terminal, 0.3 s", true, 300, ""},
        {"off a terminal, 1.3 s", false, 1300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Standard error becomes a pseudo-terminal, or a file, for the wait.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        int sink = c.terminal ? open(ptsname(master), O_RDWR | O_NOCTTY)
                              : open(path("err.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(sink, 0);
        int saved = dup(2);
        dup2(sink, 2);
        ASSERT_EQ(u4lock(a_, u4lock_base, 1, 0), 0);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.held_ms));
            u4unlock(a_, u4lock_base, 1);
        });
        int16_t rc = u4lock(b_, u4lock_base, 1, 1);
        releaser.join();
        dup2(saved, 2);
        close(saved);
        close(sink);
        EXPECT_EQ(rc, 0);
        std::string shown;
        if (c.terminal) {
            fcntl(master, F_SETFL, O_NONBLOCK);
            char buf[256];
            for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
                shown.append(buf, size_t(n));
        } else {
            std::vector<unsigned char> bytes = read_file(path("err.txt"));
            shown.assign(bytes.begin(), bytes.end());
        }
        close(master);
        EXPECT_EQ(shown, c.shown);
        u4unlock(b_, u4lock_base, 1);
    }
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
