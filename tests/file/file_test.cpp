// Canonical names, opening and removing files, reads and writes in pieces, memory moves.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_test.h"

namespace {

// Starts the engine with d4init after the base set-up; the tests of u4name and of the memory
// functions need no engine and do without this class.
class FileTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(d4init(), 0);
    }
};

// Returns the canonical name as a string. The buffer has the full u4name_size and starts filled
// with 'x', so a missing NUL would show as trailing x's in the comparison.
std::string canonical(const std::string& name, const char* extension = ".DBF") {
    std::vector<char> out(u4name_size, 'x');
    u4name(out.data(), name.c_str(), extension);
    return out.data();
}

TEST(U4Name, CanonicalForms) {
    struct Case {
        const char* name;
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"customer", ".DBF", "CUSTOMER.DBF"},
        {"cust.", ".DBF", "CUST."},  // an empty extension is an extension
        {"c:\\data.old\\cust", ".DBF", "C:\\DATA.OLD\\CUST.DBF"},
        {"data.old/cust", ".DBF", "DATA.OLD/CUST.DBF"},
        {"orders  ", ".DBF", "ORDERS.DBF"},
        {"orders", "NTX", "ORDERS.NTX"},
        {"data.dbf", ".DBF", "DATA.DBF"},
        {"", ".DBF", ".DBF"},
        {"    ", ".DBF", ".DBF"},
        {"my file", ".DBF", "MY FILE.DBF"},  // a blank inside the name stays
        {"/tmp/Mixed-Case_9/x.y/z", ".NTX", "/TMP/MIXED-CASE_9/X.Y/Z.NTX"},
        {"caf\xe9", ".DBF", "CAF\xe9.DBF"},  // only ASCII letters change
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonical(c.name, c.extension), c.expected) << c.name;
}

TEST(U4Name, EndsInTwoNuls) {
    char out[u4name_size];
    std::memset(out, 'x', sizeof out);
    u4name(out, "abc", ".DBF");
    // Compares 9 bytes, the 7 of the name and both NULs; a string comparison would stop at the
    // first NUL and miss the second.
    EXPECT_EQ(std::memcmp(out, "ABC.DBF\0\0", 9), 0);
}

TEST(U4Name, KeepsLongNamesWhole) {
    std::string seventy(70, 'a');
    EXPECT_EQ(canonical(seventy), std::string(70, 'A') + ".DBF");
    std::string deep;
    // Forty directories and "table" make 475 characters, all of which must survive in order; the
    // numbers in them would reveal a part dropped or repeated.
    for (int i = 0; i < 40; ++i)
        deep += "directory" + std::to_string(i) + "/";
    deep += "table";
    std::string expected = deep;
    for (char& c : expected)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(canonical(deep), expected + ".DBF");
}

TEST(U4Name, NameCharacters) {
    // These are the characters of names inside expressions, a narrower set than u4name keeps in a
    // path: '/' and '-' are refused below because there they are operators.
    for (char c : std::string("azAZ09\\._:"))
        EXPECT_EQ(u4name_char(c), 1) << c;
    for (char c : std::string(" -/+*\"'()$,;\t"))
        EXPECT_EQ(u4name_char(c), 0) << c;
    for (int c = 128; c < 256; ++c)
        EXPECT_EQ(u4name_char(static_cast<char>(c)), 0) << c;
    // Tested apart, since a std::string made from a literal ends before its NUL and the loops
    // never see one.
    EXPECT_EQ(u4name_char('\0'), 0);
}

TEST_F(FileTest, OpenMissingFileReportsCanonicalName) {
    int16_t h = 0;
    std::string err = reported([&] { h = u4open("MISSING.DBF", 0); });
    EXPECT_EQ(h, -1);
    EXPECT_EQ(error_state.last_error, 120);
    EXPECT_NE(err.find("MISSING.DBF"), std::string::npos);

    error_state.last_error = 0;
    // Adding 8 to the mode keeps the failure quiet: the result is still -1, but nothing is shown
    // and last_error stays as it was, which is why it is cleared first.
    err = reported([&] { h = u4open("MISSING.DBF", 8); });
    EXPECT_EQ(h, -1);
    EXPECT_EQ(error_state.last_error, 0);
    EXPECT_EQ(err, "");
}

TEST_F(FileTest, OpenResolvesCaseOnDisk) {
    // The name on disk is lower case and the one asked for upper case, so an exact match would
    // fail on a case-sensitive file system.
    write_file(path("customer.dbf"), {1, 2, 3});
    for (int16_t mode : {0, 4, 8, 12}) {
        int16_t h = u4open("CUSTOMER.DBF", mode);
        ASSERT_GE(h, 0) << mode;
        unsigned char buf[8];
        // Asks for more than the file holds; the result is the count really read.
        EXPECT_EQ(u4read(h, buf, 8), 3);
        EXPECT_EQ(buf[2], 3);
        EXPECT_EQ(os::close(h), 0);
    }
}

TEST_F(FileTest, CreateMakesCanonicalNameAndRefusesExisting) {
    // Mode 1 creates the file, and an existing one makes it fail rather than be emptied.
    int16_t h = u4open("NEW.TMP", 1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(u4write(h, "abc", 3), 0);
    os::close(h);
    EXPECT_EQ(read_file(path("NEW.TMP")), (std::vector<unsigned char>{'a', 'b', 'c'}));

    std::string err = reported([&] { h = u4open("NEW.TMP", 1); });
    EXPECT_EQ(h, -1);
    EXPECT_EQ(error_state.last_error, 100);
    EXPECT_NE(err.find("NEW.TMP"), std::string::npos);

    error_state.last_error = 0;
    // 9 is 1 + 8: create, but without a report.
    EXPECT_EQ(u4open("NEW.TMP", 9), -1);
    EXPECT_EQ(error_state.last_error, 0);
    EXPECT_EQ(read_file(path("NEW.TMP")).size(), 3u);  // the existing file is untouched
}

TEST_F(FileTest, NameBeyondPathLimitFailsWithItsName) {
    std::string name = std::string(u4name_max + 200, 'B');
    std::vector<char> canon(u4name_size);
    u4name(canon.data(), name.c_str(), ".DBF");
    // Resets the call counts, so the last check can prove that a name this long is refused before
    // any open or create reaches the system.
    os::clear_faults();
    for (int16_t mode : {0, 1}) {
        int16_t h = 0;
        std::string err = reported([&] { h = u4open(canon.data(), mode); });
        EXPECT_EQ(h, -1);
        EXPECT_EQ(error_state.last_error, mode == 1 ? 100 : 120);
        EXPECT_NE(err.find(std::string(70, 'B')), std::string::npos);  // shown over several rows
    }
    EXPECT_EQ(os::calls(os::Op::open) + os::calls(os::Op::create), 0);
}

TEST_F(FileTest, RemoveNeverReports) {
    write_file(path("gone.tmp"), {1});
    // The upper-case name removes the lower-case file, so removal resolves case as opening does.
    // The second call finds nothing and says so by its result alone.
    EXPECT_EQ(u4remove("GONE.TMP"), 0);
    EXPECT_FALSE(file_exists(path("gone.tmp")));
    std::string err = reported([&] { EXPECT_EQ(u4remove("GONE.TMP"), -1); });
    EXPECT_EQ(err, "");
}

// Gives each test an open 200000-byte file, long enough for three full pieces of 65520 bytes and a
// rest of 3440.
class FileIoTest : public FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        std::vector<unsigned char> bytes(200000);
        // The pattern repeats every 256 bytes, and 65520 is no multiple of 256, so a piece stored
        // at another piece's place would not match.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 7);
        write_file(path("DATA.BIN"), bytes);
        data_ = bytes;
        handle_ = u4open("DATA.BIN", 0);
        ASSERT_GE(handle_, 0);
        // Comes last, so that the calls made while preparing the file are not counted in the
        // tests.
        os::clear_faults();
    }
    void TearDown() override {
        os::close(handle_);
        FileTest::TearDown();
    }
    std::vector<unsigned char> data_;
    int16_t handle_ = -1;
};

TEST_F(FileIoTest, ReadStopsAtEndOfFileWithoutReport) {
    os::seek(handle_, 200000 - 40);
    unsigned char buf[100];
    EXPECT_EQ(u4read(handle_, buf, 100), 40);
    EXPECT_EQ(std::memcmp(buf, data_.data() + 200000 - 40, 40), 0);
    EXPECT_EQ(error_state.last_error, 0);
}

TEST_F(FileIoTest, ReadMovesLargeBlocksInPieces) {
    std::vector<unsigned char> buf(200000);
    EXPECT_EQ(u4read(handle_, buf.data(), 200000), 200000);
    EXPECT_EQ(buf, data_);
    EXPECT_EQ(os::calls(os::Op::read), 4);  // three pieces of 65520 and the rest
}

TEST_F(FileIoTest, ShortPieceEndsTheRead) {
    std::vector<unsigned char> buf(200000);
    // The second call delivers half its piece, 32760 bytes. A short piece is taken as the end of
    // the file, so u4read returns 98280 without an error, although more bytes follow.
    os::inject(os::Op::read, 2, os::Fault::short_count);
    EXPECT_EQ(u4read(handle_, buf.data(), 200000), 65520 + 32760);
    EXPECT_EQ(error_state.last_error, 0);
}

TEST_F(FileIoTest, ReadErrorReports140) {
    std::vector<unsigned char> buf(200000);
    os::inject(os::Op::read, 3, os::Fault::fail);
    // Two pieces have already arrived by then, but the result is -1 and not their 131040 bytes.
    EXPECT_EQ(u4read(handle_, buf.data(), 200000), -1);
    EXPECT_EQ(error_state.last_error, 140);
}

// A write in pieces of 65520 bytes and one in a single call: the bytes, the calls, and a short
// or failed call (the second piece, the only call) reported as error 160.
TEST_F(FileIoTest, WritesInPiecesOrWholeAndShortWriteReports160) {
    struct Case {
        const char* name;
        int16_t (*write)(int16_t, const void*, int32_t);
        int calls;
        int failing;
    };
    // 150000 bytes are two pieces of 65520 and a rest of 18960, hence three calls; u4write_whole
    // passes them on in one.
    const Case cases[] = {{"in pieces", u4write, 3, 2}, {"whole", u4write_whole, 1, 1}};
    std::vector<unsigned char> src(150000, 0xAB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::clear_faults();
        os::seek(handle_, 0);
        EXPECT_EQ(c.write(handle_, src.data(), 150000), 0);
        EXPECT_EQ(os::calls(os::Op::write), c.calls);
        std::vector<unsigned char> on_disk = read_file(path("DATA.BIN"));
        EXPECT_TRUE(std::equal(src.begin(), src.end(), on_disk.begin()));
        // The first byte past the written range must keep its old value: writing neither runs over
        // nor cuts the longer file.
        EXPECT_EQ(on_disk[150000], data_[150000]);
        for (os::Fault fault : {os::Fault::short_count, os::Fault::fail}) {
            error_state.last_error = 0;
            os::inject(os::Op::write, c.failing, fault);
            // The write before this one moved the file position, so each round goes back to the
            // start.
            os::seek(handle_, 0);
            EXPECT_EQ(c.write(handle_, src.data(), 150000), -1);
            EXPECT_EQ(error_state.last_error, 160);
        }
    }
}

TEST(U4Memory, CopyFillCompare) {
    std::vector<unsigned char> block(70000);
    // The period of 251 is prime and fits no power of two, so bytes moved by a wrong block offset
    // would show.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i % 251);
    std::vector<unsigned char> before = block;
    // Source and destination overlap, with the destination lower, and the length exceeds 65535.
    u4copy(block.data(), block.data() + 10, 69990);  // down within one block, as the pack does
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 69990, before.begin() + 10));
    u4fill(block.data() + 5, 0x20, 3);
    // After the move down by 10, block[4] holds the old byte 14 and block[8] the old byte 18; they
    // frame the three filled bytes 5 to 7 and show that the fill kept to its range.
    EXPECT_EQ(block[4], before[14]);
    EXPECT_EQ(block[5], 0x20);
    EXPECT_EQ(block[7], 0x20);
    EXPECT_EQ(block[8], before[18]);

    // As signed bytes 0x80 would be -128 and sort below 0x7F, so this pair tells the two readings
    // apart.
    const unsigned char a[] = {1, 2, 0x80}, b[] = {1, 2, 0x7F};
    EXPECT_GT(u4compare(a, b, 3), 0);  // unsigned bytes
    EXPECT_LT(u4compare(b, a, 3), 0);
    EXPECT_EQ(u4compare(a, b, 2), 0);
    EXPECT_EQ(u4compare(a, b, 0), 0);
}

}  // namespace
