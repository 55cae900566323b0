// The operating-system seam: faults injected at chosen calls of every service, the lock error
// numbers, the fixed clock, and the resolution of canonical names on a case-sensitive disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_test.h"
#include "other_program.h"

namespace {

namespace fs = std::filesystem;

class PlatformTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        write_file(path("DATA.BIN"), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
        os::clear_faults();
    }
    int open_data() {
        int fd = os::open_existing("DATA.BIN");
        EXPECT_GE(fd, 0);
        return fd;
    }
    // Whether descriptor fd is still open in this process.
    static bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
};

// Each service, called three times with a fault planned for the second call: the first and
// the third calls work, the second fails as the seam promises and changes nothing.
TEST_F(PlatformTest, EveryServiceFailsAtTheChosenCallOnly) {
    struct Case {
        const char* what;
        os::Op op;
        // Makes the call number k (1 to 3) and says whether it worked as without a fault.
        std::function<bool(int k, bool faulty)> call;
    };
    const Case cases[] = {
        {"open", os::Op::open,
         [&](int, bool faulty) {
             int fd = os::open_existing("DATA.BIN");
             if (fd >= 0) os::close(fd);
             return faulty ? fd == -1 : fd >= 0;
         }},
        {"create", os::Op::create,
         [&](int k, bool faulty) {
             std::string name = "NEW" + std::to_string(k) + ".TMP";
             int fd = os::create_new(name.c_str());
             if (fd >= 0) os::close(fd);
             return faulty ? fd == -1 && !file_exists(path(name)) : fd >= 0;
         }},
        {"read", os::Op::read,
         [&](int, bool faulty) {
             int fd = open_data();
             char buf[4] = {};
             int32_t n = os::read(fd, buf, 4);
             os::close(fd);
             return faulty ? n == -1 : n == 4 && std::memcmp(buf, "0123", 4) == 0;
         }},
        {"write", os::Op::write,
         [&](int k, bool faulty) {
             int fd = open_data();
             char c = char('a' + k);
             int32_t n = os::write(fd, &c, 1);
             os::close(fd);
             char first = char(read_file(path("DATA.BIN"))[0]);
             return faulty ? n == -1 && first == 'b' : n == 1 && first == c;
         }},
        {"seek", os::Op::seek,
         [&](int, bool faulty) {
             int fd = open_data();
             int32_t at = os::seek(fd, 6);
             char c = 0;
             os::read(fd, &c, 1);
             os::close(fd);
             return faulty ? at == -1 && c == '0' : at == 6 && c == '6';
         }},
        {"close", os::Op::close,
         [&](int, bool faulty) {
             int fd = open_data();
             int rc = os::close(fd);
             // The descriptor is gone either way, as on the system itself.
             return !is_open(fd) && (faulty ? rc == -1 : rc == 0);
         }},
        {"length", os::Op::length,
         [&](int, bool faulty) {
             int fd = open_data();
             int32_t n = os::length(fd);
             os::close(fd);
             return faulty ? n == -1 : n == 10;
         }},
        {"truncate", os::Op::truncate,
         [&](int k, bool faulty) {
             int fd = open_data();
             int rc = os::truncate(fd, 10 - k);
             os::close(fd);
             size_t size = read_file(path("DATA.BIN")).size();
             return faulty ? rc == -1 && size == 9 : rc == 0 && size == size_t(10 - k);
         }},
        {"remove", os::Op::remove,
         [&](int k, bool faulty) {
             std::string name = "GONE" + std::to_string(k);
             write_file(path(name), {1});
             int rc = os::remove(name.c_str());
             return faulty ? rc == -1 && file_exists(path(name))
                           : rc == 0 && !file_exists(path(name));
         }},
        {"lock", os::Op::lock,
         [&](int, bool faulty) {
             int fd = open_data();
             int e = os::lock(fd, 1000000000, 1, false);
             os::close(fd);
             return faulty ? e != 0 : e == 0;
         }},
        {"unlock", os::Op::unlock,
         [&](int, bool faulty) {
             int fd = open_data();
             os::lock(fd, 1000000000, 1, false);
             int e = os::unlock(fd, 1000000000, 1);
             os::close(fd);
             return faulty ? e != 0 : e == 0;
         }},
        {"writeback", os::Op::writeback,
         [&](int k, bool faulty) {
             int fd = open_data();
             char c = char('a' + k);
             os::write(fd, &c, 1);
             int rc = os::writeback(fd, 0, 1);
             os::close(fd);
             // Refused or not, the written byte is the file's.
             char first = char(read_file(path("DATA.BIN"))[0]);
             return first == c && (faulty ? rc == -1 : rc == 0);
         }},
        {"drop_cached", os::Op::writeback,
         [&](int k, bool faulty) {
             int fd = open_data();
             char c = char('a' + k);
             os::write(fd, &c, 1);
             int rc = os::drop_cached(fd, 0, 10);
             os::close(fd);
             // Refused or not, the written byte is the file's.
             char first = char(read_file(path("DATA.BIN"))[0]);
             return first == c && (faulty ? rc == -1 : rc == 0);
         }},
        {"alloc", os::Op::alloc,
         [&](int, bool faulty) {
             unsigned char* p = static_cast<unsigned char*>(os::alloc(64));
             bool zero = p != nullptr && p[0] == 0 && p[63] == 0;
             os::free(p);
             return faulty ? p == nullptr : zero;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("DATA.BIN"), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
        os::clear_faults();
        os::inject(c.op, 2, os::Fault::fail);
        for (int k = 1; k <= 3; ++k)
            EXPECT_TRUE(c.call(k, k == 2)) << "call " << k;
        EXPECT_EQ(os::calls(c.op), 3);
    }
}

// A writeback, and a drop of the cached pages, are advice: no sync to the recording double (a
// crash may still lose what they started), the last error left as it was, the bytes read back as
// written (those not yet on the disk, and those that are), and a file kind without them counts
// as done.
TEST_F(PlatformTest, AWritebackMakesNothingDurableAndReportsNothing) {
    const struct {
        const char* what;
        int (*call)(int, int64_t, int64_t);
    } advice[] = {{"writeback", os::writeback}, {"drop_cached", os::drop_cached}};
    for (const auto& a : advice) {
        SCOPED_TRACE(a.what);
        os::clear_faults();
        write_file(path("DATA.BIN"), {'0', '1', '2', '3'});
        int fd = open_data();
        EXPECT_EQ(os::open_existing("MISSING.BIN"), -1);
        const int missing = os::last_error();
        os::record_io(true);
        os::trace_calls(true);
        EXPECT_EQ(os::write(fd, "ab", 2), 2);
        EXPECT_EQ(os::last_error(), 0);
        os::set_last_error(missing);
        EXPECT_EQ(a.call(fd, 0, 4), 0);
        EXPECT_EQ(os::last_error(), missing);
        os::trace_calls(false);
        os::record_io(false);
        ASSERT_EQ(os::recorded_io().size(), 1u);
        EXPECT_EQ(os::recorded_io()[0].kind, os::IoEvent::write);
        EXPECT_EQ(os::traced_calls(), (std::vector<os::Op>{os::Op::write, os::Op::writeback}));
        ASSERT_EQ(os::sync(fd), 0);
        EXPECT_EQ(a.call(fd, 0, 4), 0);
        os::close(fd);
        EXPECT_EQ(read_file(path("DATA.BIN")), (std::vector<unsigned char>{'a', 'b', '2', '3'}));
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        EXPECT_EQ(a.call(pipe_ends[1], 0, 1), 0);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
    }
}

TEST_F(PlatformTest, FaultsAreCountedFromTheirInjection) {
    int fd = open_data();
    char buf[10];
    EXPECT_EQ(os::read(fd, buf, 1), 1);
    EXPECT_EQ(os::read(fd, buf, 1), 1);
    os::inject(os::Op::read, 1, os::Fault::fail);  // the next read, the third in all
    EXPECT_EQ(os::read(fd, buf, 1), -1);
    EXPECT_EQ(os::read(fd, buf, 1), 1);
    EXPECT_EQ(os::calls(os::Op::read), 4);

    os::inject(os::Op::read, 0, os::Fault::fail);  // every call from now
    EXPECT_EQ(os::read(fd, buf, 1), -1);
    EXPECT_EQ(os::read(fd, buf, 1), -1);
    EXPECT_EQ(os::calls(os::Op::write), 0);  // other services are not touched
    os::clear_faults();
    EXPECT_EQ(os::calls(os::Op::read), 0);
    EXPECT_EQ(os::read(fd, buf, 1), 1);
    os::close(fd);
}

// A fault aimed at one file counts only the calls on that file: by its handle, or by a name
// that ends its path (without regard to case); calls on other files go through.
TEST_F(PlatformTest, FaultsAimedAtOneFile) {
    write_file(path("other.bin"), {'x', 'y'});
    int data = open_data();
    int other = os::open_existing("OTHER.BIN");
    ASSERT_GE(other, 0);
    char c = 0;

    os::inject_on(data, os::Op::read, 2, os::Fault::fail);
    EXPECT_EQ(os::read(other, &c, 1), 1);
    EXPECT_EQ(os::read(data, &c, 1), 1);
    EXPECT_EQ(os::read(other, &c, 1), 1);
    EXPECT_EQ(os::read(data, &c, 1), -1);  // the second read of this file
    EXPECT_EQ(os::read(data, &c, 1), 1);
    os::clear_faults();

    os::inject_on("data.bin", os::Op::seek, 0, os::Fault::fail);  // every seek on the file
    EXPECT_EQ(os::seek(other, 1), 1);
    EXPECT_EQ(os::seek(data, 1), -1);
    EXPECT_EQ(os::seek(data, 2), -1);
    os::clear_faults();

    // By name also before the file is open, and for the calls that take a name.
    os::inject_on("OTHER.BIN", os::Op::open, 1, os::Fault::fail);
    os::inject_on("ATA.BIN", os::Op::read, 0, os::Fault::fail);  // no file is called that
    int again = os::open_existing("DATA.BIN");
    EXPECT_GE(again, 0);
    EXPECT_EQ(os::open_existing("OTHER.BIN"), -1);
    EXPECT_EQ(os::read(again, &c, 1), 1);
    EXPECT_EQ(os::calls(os::Op::open), 2);
    os::clear_faults();

    // Any kind of call: the third call of the seam, whatever it is; memory does not count.
    os::inject(os::Op::any, 3, os::Fault::fail);
    EXPECT_EQ(os::seek(data, 0), 0);
    void* block = os::alloc(8);
    EXPECT_NE(block, nullptr);
    os::free(block);
    EXPECT_EQ(os::read(data, &c, 1), 1);
    EXPECT_EQ(os::length(data), -1);
    EXPECT_EQ(os::faulted(), os::Op::length);
    EXPECT_EQ(os::calls(os::Op::any), 3);
    os::close(again);
    os::close(other);
    os::close(data);
}

// An injected failure leaves in errno the number that the system gives for such a failure.
TEST_F(PlatformTest, InjectedFailuresSetTheSystemsErrorNumber) {
    struct Case {
        os::Op op;
        os::Fault fault;
        int expected;
        std::function<void(int fd)> call;
    };
    char buf[4];
    const Case cases[] = {
        {os::Op::open, os::Fault::fail, EACCES, [](int) { os::open_existing("DATA.BIN"); }},
        {os::Op::create, os::Fault::fail, EACCES, [](int) { os::create_new("NEW.BIN"); }},
        {os::Op::read, os::Fault::fail, EIO, [&](int fd) { os::read(fd, buf, 4); }},
        {os::Op::write, os::Fault::fail, EIO, [](int fd) { os::write(fd, "ab", 2); }},
        {os::Op::write, os::Fault::short_count, ENOSPC, [](int fd) { os::write(fd, "ab", 2); }},
        {os::Op::seek, os::Fault::fail, EINVAL, [](int fd) { os::seek(fd, 1); }},
        {os::Op::length, os::Fault::fail, EIO, [](int fd) { os::length(fd); }},
        {os::Op::truncate, os::Fault::fail, EIO, [](int fd) { os::truncate(fd, 1); }},
        {os::Op::sync, os::Fault::fail, EIO, [](int fd) { os::sync(fd); }},
        {os::Op::remove, os::Fault::fail, EACCES, [](int) { os::remove("DATA.BIN"); }},
        {os::Op::lock, os::Fault::errno13, EAGAIN,
         [](int fd) { os::lock(fd, 1000000000, 1, false); }},
        {os::Op::lock, os::Fault::errno22, EINVAL,
         [](int fd) { os::lock(fd, 1000000000, 1, false); }},
        {os::Op::unlock, os::Fault::errno_other, EIO,
         [](int fd) { os::unlock(fd, 1000000000, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.op));
        int fd = open_data();
        os::inject(c.op, 1, c.fault);
        errno = 0;
        c.call(fd);
        EXPECT_EQ(errno, c.expected);
        EXPECT_EQ(os::last_error(), c.expected);
        os::clear_faults();
        os::close(fd);
    }
}

// An existing file opens deny-none: another program's exclusive hold refuses the open as in use,
// its deny-none hold does not; while the seam holds the file, an exclusive hold by another
// program is refused, and the close lets go. Files the engine creates take no sharing mode.
// Faulting a block in ahead, here or on the helper, leaves its bytes as they were, also for a
// block that is not page-aligned and ends inside a page, and one whose large pages are found
// slow; the helper's block is ready once the wait returns, and a wait without a helper returns
// at once.
TEST_F(PlatformTest, PopulatingABlockKeepsItsBytes) {
    struct Case {
        size_t size;
        bool ahead;
        bool slow = false;
    };
    constexpr size_t kLarge = (size_t{9} << 20) + 123;
    for (const Case c : {Case{1, false}, Case{4097, false}, Case{kLarge, false}, Case{kLarge, true},
                         Case{kLarge, true, true}}) {
        SCOPED_TRACE(std::to_string(c.size) + (c.ahead ? " ahead" : "") + (c.slow ? " slow" : ""));
        os::set_large_pages_slow(c.slow);
        auto* block = static_cast<unsigned char*>(os::alloc(c.size + 1));
        ASSERT_NE(block, nullptr);
        unsigned char* const at = block + 1;
        for (size_t i = 0; i < c.size; i += 1000)
            at[i] = static_cast<unsigned char>(i / 1000 + 1);
        if (c.ahead) {
            os::populate_ahead(at, c.size);
            os::populate_wait();
        } else {
            os::populate(at, c.size);
        }
        os::populate_wait();
        for (size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(at[i], i % 1000 == 0 ? static_cast<unsigned char>(i / 1000 + 1) : 0) << i;
        os::free(block);
    }
    os::populate(nullptr, 0);
}

TEST_F(PlatformTest, ExistingFilesOpenDenyNone) {
    using Open = int (*)(const char*, const char*);
    for (Open seam_open : {Open(os::open_existing), Open(os::open_existing_read)}) {
        SCOPED_TRACE(seam_open == Open(os::open_existing) ? "reading and writing" : "reading only");
        const auto open = [seam_open](const char* name) { return seam_open(name, nullptr); };
        {
            OtherProgram exclusive(path("DATA.BIN"));
            ASSERT_TRUE(exclusive.share(true));
            errno = 0;
            EXPECT_EQ(open("DATA.BIN"), -1);
            EXPECT_EQ(errno, EWOULDBLOCK);
            EXPECT_EQ(os::last_error(), os::kSharingViolation);
            EXPECT_STREQ(os::reason(os::last_error()), "in use by another program");
            EXPECT_EQ(open("MISSING.BIN"), -1);  // a missing file is missing all the same
            EXPECT_EQ(os::last_error(), ENOENT);
        }
        {
            OtherProgram shared(path("DATA.BIN"));
            ASSERT_TRUE(shared.share(false));
            int fd = open("DATA.BIN");
            EXPECT_GE(fd, 0);
            OtherProgram late(path("DATA.BIN"));
            EXPECT_FALSE(late.share(true));  // held by the seam and by the other program
            EXPECT_TRUE(late.share(false));
            os::close(fd);
        }
        int fd = open("DATA.BIN");
        ASSERT_GE(fd, 0);
        OtherProgram other(path("DATA.BIN"));
        EXPECT_FALSE(other.share(true));
        os::close(fd);
        EXPECT_TRUE(other.share(true));  // the close gave the file's sharing mode back
    }
    int fd = os::create_new("NEW.BIN");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(OtherProgram(path("NEW.BIN")).share(true));
    os::close(fd);
}

// The double stands in for the sharing mode's answer: a refusal (errno13), or a file system
// without flock (errno22), where the file opens without a sharing mode.
TEST_F(PlatformTest, DoubleRefusesOrLeavesOutTheSharingMode) {
    os::inject(os::Op::open, 1, os::Fault::errno13);
    errno = 0;
    EXPECT_EQ(os::open_existing("DATA.BIN"), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(os::last_error(), os::kSharingViolation);
    os::inject(os::Op::open, 1, os::Fault::errno22);
    int fd = os::open_existing("DATA.BIN");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os::last_error(), 0);
    EXPECT_TRUE(OtherProgram(path("DATA.BIN")).share(true));  // no sharing mode was taken
    os::close(fd);
    EXPECT_EQ(os::calls(os::Op::open), 2);
    EXPECT_EQ(os::calls(os::Op::close), 1);  // the refused open's file counts as never open
}

// A file without a name lives in the current folder, shows nothing there, and is named by
// that folder; where the file system has none, the call says so with EOPNOTSUPP.
TEST_F(PlatformTest, FilesWithoutAName) {
    const std::string folder = fs::current_path().string();
    int fd = os::create_unnamed();
    ASSERT_GE(fd, 0) << os::reason(os::last_error());
    EXPECT_EQ(os::write(fd, "spool", 5), 5);
    EXPECT_EQ(os::seek(fd, 1), 1);
    char back[4] = {};
    EXPECT_EQ(os::read(fd, back, 4), 4);
    EXPECT_EQ(std::string(back, 4), "pool");
    EXPECT_EQ(os::file_name(fd), folder);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir_))
        entries += e.path().filename() != "DATA.BIN";
    EXPECT_EQ(entries, 0u);
    // Nothing of it is recorded: no crash can leave it.
    os::record_io(true);
    EXPECT_EQ(os::write(fd, "x", 1), 1);
    os::record_io(false);
    EXPECT_TRUE(os::recorded_io().empty());
    EXPECT_EQ(os::close(fd), 0);

    os::inject(os::Op::create, 1, os::Fault::errno22);
    errno = 0;
    EXPECT_EQ(os::create_unnamed(), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    os::inject(os::Op::create, 1, os::Fault::fail);
    EXPECT_EQ(os::create_unnamed(), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(PlatformTest, ShortReadsAndWritesMoveHalfTheBytes) {
    int fd = open_data();
    char buf[10] = {};
    os::inject(os::Op::read, 1, os::Fault::short_count);
    EXPECT_EQ(os::read(fd, buf, 7), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
    EXPECT_EQ(os::read(fd, buf, 7), 7);  // the next read starts behind the short one
    EXPECT_EQ(std::string(buf, 7), "3456789");

    os::inject(os::Op::write, 1, os::Fault::short_count);
    os::seek(fd, 0);
    EXPECT_EQ(os::write(fd, "abcdef", 6), 3);
    os::close(fd);
    std::vector<unsigned char> bytes = read_file(path("DATA.BIN"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc3456789");
}

TEST_F(PlatformTest, LockRefusalsCarryTheirErrorNumbers) {
    int a = open_data();
    int b = open_data();
    struct Case {
        os::Op op;
        os::Fault fault;
        int number;
    };
    const Case cases[] = {
        {os::Op::lock, os::Fault::errno13, 13},      {os::Op::lock, os::Fault::errno22, 22},
        {os::Op::lock, os::Fault::errno_other, 5},   {os::Op::lock, os::Fault::fail, 5},
        {os::Op::unlock, os::Fault::errno22, 22},    {os::Op::unlock, os::Fault::errno13, 13},
        {os::Op::unlock, os::Fault::errno_other, 5},
    };
    for (const Case& c : cases) {
        os::inject(c.op, 1, c.fault);
        int e = c.op == os::Op::lock ? os::lock(a, 1000000000, 10, false)
                                     : os::unlock(a, 1000000000, 10);
        EXPECT_EQ(e, c.number) << static_cast<int>(c.fault);
    }
    // No refused lock was taken: the other open gets the range.
    EXPECT_EQ(os::lock(b, 1000000000, 10, false), 0);
    // A real conflict between two opens of one file is error number 13.
    EXPECT_EQ(os::lock(a, 1000000005, 1, false), 13);
    EXPECT_EQ(os::lock(a, 1000000010, 1, false), 0);
    EXPECT_EQ(os::unlock(b, 1000000000, 10), 0);
    EXPECT_EQ(os::lock(a, 1000000005, 1, false), 0);
    os::close(a);
    os::close(b);
}

TEST_F(PlatformTest, FixedClock) {
    os::set_clock(662132730);
    EXPECT_EQ(os::now(), 662132730);
    os::set_clock(-1);
    EXPECT_GT(os::now(), 1700000000);
    os::set_clock(5);
    os::reset();  // the engine's reset gives the real clock back
    EXPECT_GT(os::now(), 1700000000);
}

// --- canonical names on a case-sensitive disk ---

class NameTest : public PlatformTest {
  protected:
    // Creates the files (and their folders) below the test folder.
    void make(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            fs::create_directories(fs::path(path(name)).parent_path());
            write_file(path(name), std::vector<unsigned char>(name, name + std::strlen(name)));
        }
    }
    // The spelling on disk that a canonical name resolves to, or "-" when it does not.
    static std::string resolved(const char* canonical) {
        char out[4096];
        return os::resolve_name(canonical, out, sizeof out) ? std::string(out) : "-";
    }
};

TEST_F(NameTest, ExactSpellingFirstThenFirstCaseBlindMatchInByteOrder) {
    struct Case {
        std::initializer_list<const char*> files;
        const char* canonical;
        const char* expected;
    };
    const Case cases[] = {
        {{"customer.dbf"}, "CUSTOMER.DBF", "customer.dbf"},
        {{"CUSTOMER.DBF", "customer.dbf"}, "CUSTOMER.DBF", "CUSTOMER.DBF"},  // exact wins
        {{"cUST.dbf", "Cust.dbf", "cust.DBF"}, "CUST.DBF", "Cust.dbf"},      // "C" before "c"
        {{"data/sub/orders.ntx"}, "DATA/SUB/ORDERS.NTX", "data/sub/orders.ntx"},
        {{"Data/X.NTX", "data/x.ntx"}, "DATA/X.NTX", "Data/X.NTX"},         // each component alone
        {{"DATA/x.ntx", "data/X.NTX"}, "DATA/X.NTX", "DATA/x.ntx"},         // exact folder first
        {{"dir.x/Caf\xC3\xA9"}, "DIR.X/CAF\xC3\xA9", "dir.x/Caf\xC3\xA9"},  // ASCII case only
        {{"dir.y/Caf\xC3\xA9"}, "DIR.Y/CAF\xC3\x89", "-"},
        {{"here/ONE.DBF"}, "./HERE/../HERE/ONE.DBF", "./here/../here/ONE.DBF"},
        {{}, "NOWHERE/ONE.DBF", "-"},
        {{"two/a.dbf"}, "TWO/B.DBF", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canonical);
        make(c.files);
        EXPECT_EQ(resolved(c.canonical), c.expected);
    }
}

TEST_F(NameTest, TheUsersSpellingFirstThenTheCanonicalThenCaseBlind) {
    struct Case {
        std::initializer_list<const char*> files;
        const char* canonical;
        const char* spelling;  // the canonical name with the user's letters
        const char* expected;
    };
    const Case cases[] = {
        {{"a/cust.dbf", "a/CUST.DBF"}, "./A/CUST.DBF", "./a/cust.dbf", "./a/cust.dbf"},
        {{"b/cust.dbf", "b/CUST.DBF"}, "./B/CUST.DBF", "./b/Cust.dbf", "./b/CUST.DBF"},
        {{"c/Cust.dbf", "c/cust.dbf"}, "C/CUST.DBF", "c/cust.DBF", "c/Cust.dbf"},
        {{"D/x.ntx", "d/x.ntx", "d/X.NTX"}, "D/X.NTX", "d/x.ntx", "d/x.ntx"},  // each component
        {{"e/one.ntx"}, "E/ONE.NTX", "e/ONE.NTX", "e/one.ntx"},
        {{"f/one.ntx", "f/ONE.NTX"}, "F/ONE.NTX", "f/one", "f/ONE.NTX"},  // not the same name
        {{}, "G/ONE.NTX", "g/one.ntx", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelling);
        make(c.files);
        char out[4096];
        EXPECT_EQ(os::resolve_name(c.canonical, out, sizeof out, c.spelling) ? std::string(out)
                                                                             : std::string("-"),
                  c.expected);
    }
}

TEST_F(NameTest, AnOpenTellsWhichFilesDifferOnlyInCase) {
    struct Case {
        const char* canonical;
        const char* spelling;
        std::string taken;
        std::vector<std::string> alike;
    };
    make({"one/cust.dbf", "two/cust.dbf", "two/CUST.DBF", "two/Cust.dbf", "Three/t.dbf",
          "three/t.dbf", "four/T.DBF"});
    ASSERT_EQ(::link(path("four/T.DBF").c_str(), path("four/t.dbf").c_str()), 0);
    const Case cases[] = {
        {"ONE/CUST.DBF", "one/cust.dbf", "one/cust.dbf", {}},
        {"TWO/CUST.DBF",
         "two/cust.dbf",
         "two/cust.dbf",
         {"two/CUST.DBF", "two/Cust.dbf", "two/cust.dbf"}},
        {"THREE/T.DBF", "THREE/T.DBF", "Three/t.dbf", {"Three", "three"}},
        {"FOUR/T.DBF", "four/t.dbf", "four/t.dbf", {}},  // two names of one file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canonical);
        int fd = os::open_existing(c.canonical, c.spelling);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(os::name_found(fd).taken, c.taken);
        EXPECT_EQ(os::name_found(fd).alike, c.alike);
        os::close(fd);
    }
    // A file the engine creates is its own: nothing was looked for.
    int fd = os::create_new("TWO/T4000001");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os::name_found(fd).taken, "");
    EXPECT_TRUE(os::name_found(fd).alike.empty());
    os::close(fd);
}

TEST_F(NameTest, AbsoluteNamesResolveFromTheRoot) {
    make({"Abs/File.Dbf"});
    std::string canonical = dir_ + "/ABS/FILE.DBF";
    EXPECT_EQ(resolved(canonical.c_str()), dir_ + "/Abs/File.Dbf");
    char small[8];
    EXPECT_FALSE(os::resolve_name(canonical.c_str(), small, sizeof small));  // no room
    EXPECT_EQ(resolved(""), "-");
}

TEST_F(NameTest, OpenRemoveAndCreateUseTheResolution) {
    make({"Sub/t.dbf", "Sub/T.dbf"});
    int fd = os::open_existing("SUB/T.DBF");
    ASSERT_GE(fd, 0);
    char name[16] = {};
    EXPECT_EQ(os::read(fd, name, sizeof name), 9);
    EXPECT_STREQ(name, "Sub/T.dbf");  // the first case-blind match in byte order
    os::close(fd);
    EXPECT_EQ(os::open_existing("SUB/MISSING.DBF"), -1);

    // A new file gets the canonical name, in the folder as it is spelled on disk.
    fd = os::create_new("SUB/T4000001");
    ASSERT_GE(fd, 0);
    os::close(fd);
    EXPECT_TRUE(file_exists(path("Sub/T4000001")));
    EXPECT_EQ(os::create_new("SUB/T4000001"), -1);  // it must not exist

    EXPECT_EQ(os::remove("SUB/T.DBF"), 0);
    EXPECT_FALSE(file_exists(path("Sub/T.dbf")));
    EXPECT_TRUE(file_exists(path("Sub/t.dbf")));
    EXPECT_EQ(os::remove("SUB/NONE.DBF"), -1);
}

}  // namespace
