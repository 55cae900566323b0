// The tool with an index that cannot be opened, and the index header generator.
#include <cstdio>
#include <cstring>

#include "engine_test.h"
#include "run_process.h"

namespace {

const std::string kNtxcreate = std::string(TOOLS_DIR) + "/ntxcreate";

// A table of two records with NAME C(10), one of them deleted.
std::vector<unsigned char> cust_dbf() {
    // 65 bytes are the 32-byte file header, one 32-byte field descriptor and the 0x0D that ends
    // the descriptors; the zero fill leaves the high byte of each multi-byte number 0.
    std::vector<unsigned char> b(65, 0);
    b[0] = 3;
    b[4] = 2;
    b[8] = 65;
    // A record is the deletion flag plus the ten characters of NAME: 11 bytes.
    b[10] = 11;
    std::memcpy(&b[32], "NAME", 4);
    b[43] = 'C';
    b[48] = 10;
    b[64] = 0x0D;
    // Each literal must be exactly 11 characters, flag included, because the copy takes a fixed 11
    // and leaves the terminating NUL behind.
    for (const char* row : {" Smith     ", "*Jones     "})
        b.insert(b.end(), row, row + 11);
    b.push_back(0x1A);
    return b;
}

class IndexCliTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        write_file(path("cust.dbf"), cust_dbf());
    }
    ProcessResult ntxcreate(const std::vector<std::string>& args) {
        return run_process(kNtxcreate, args, dir_);
    }
    // Runs the tool on cust and an index that cannot be opened: the error screens come first,
    // then the tool's line, status 255, and the table is as it was.
    void expect_index_not_found(const std::string& index, const std::string& screens) {
        ProcessResult r = run_dbcrunch({"cust", index}, dir_);
        EXPECT_EQ(r.out, " INDEX NOT FOUND\n");
        EXPECT_EQ(r.err, screens);
        EXPECT_EQ(r.status, 255);
        // Comparing with a newly built image covers the header too, so even a changed date byte
        // would fail here.
        EXPECT_EQ(read_file(path("cust.dbf")), cust_dbf());
    }
};

TEST_F(IndexCliTest, MissingIndex) {
    expect_index_not_found(
        "missing", error_screen(120, "Opening File", {"MISSING.NTX", "No such file or directory"}));
}

TEST_F(IndexCliTest, HeaderThatFailsItsCheck) {
    ProcessResult g = ntxcreate({"bad.ntx", "NAME", "10"});
    ASSERT_EQ(g.status, 0) << g.err;
    std::vector<unsigned char> ntx = read_file(path("bad.ntx"));
    // Only the low byte of the little-endian value is replaced: a 10-byte key gives a max_items of
    // 50, whose high byte is 0, so the header now reads 49.
    ntx[18] = 49;  // max_items odd
    write_file(path("bad.ntx"), ntx);
    expect_index_not_found("bad", error_screen(320, "File is not an Index File", {"BAD.NTX"}));
}

TEST_F(IndexCliTest, KeyThatDoesNotFitTheHeader) {
    // The header promises 8-byte keys while NAME in cust is 10 wide; without --table the generator
    // takes the length as given, so the mismatch shows only when the index is opened.
    ASSERT_EQ(ntxcreate({"name.ntx", "NAME", "8"}).status, 0);
    expect_index_not_found("name",
                           error_screen(360, "Key Length or Type has Changed", {"NAME.NTX"}));
}

TEST_F(IndexCliTest, KeyExpressionThatDoesNotCompile) {
    // With no table named, the generator writes the expression without compiling it, so a broken
    // one still ends with status 0.
    ASSERT_EQ(ntxcreate({"str.ntx", "NAME + 'ABC", "10"}).status, 0);
    expect_index_not_found("str",
                           error_screen(590, "Unterminated String in Expression", {"NAME + 'ABC"}));
    // An unknown field: the field lookup reports first, then the parser.
    ASSERT_EQ(ntxcreate({"nofield.ntx", "NOSUCH", "10"}).status, 0);
    expect_index_not_found("nofield",
                           error_screen(270, "Unrecognized Field", {"NOSUCH"}) +
                               error_screen(580, "Unrecognized Value in Expression", {"NOSUCH"}));
}

int16_t get16(const std::vector<unsigned char>& b, size_t at) {
    return int16_t(b[at] | (b[at + 1] << 8));
}

// The expected half_page is the largest whose page fits in 1024 bytes, with max_items = 2 *
// half_page. A page takes 2 bytes of count, max_items + 1 offsets of 2 bytes and max_items + 1
// entries of key_length + 8. For a key of 10: 2 + 102 + 51 * 18 = 1022 fits, while a half_page of
// 26 would need 1062.
TEST_F(IndexCliTest, GeneratorWritesTheRebuildGeometryAndAnEmptyRootLeaf) {
    struct Case {
        const char* length;
        int16_t half_page;
    };
    for (Case c : {Case{"8", 27}, Case{"10", 25}, Case{"100", 4}, Case{"330", 1}}) {
        // Every pass writes the same g.ntx, which the generator refuses to replace without
        // --force.
        ProcessResult g = ntxcreate({"--force", "--unique", "g.ntx", "NAME", c.length});
        ASSERT_EQ(g.status, 0) << g.err;
        std::vector<unsigned char> b = read_file(path("g.ntx"));
        ASSERT_EQ(b.size(), 2048u);
        int16_t key_length = int16_t(std::atoi(c.length));
        EXPECT_EQ(get16(b, 0), 6);
        EXPECT_EQ(get16(b, 4), 1024);  // root
        EXPECT_EQ(get16(b, 12), key_length + 8);
        EXPECT_EQ(get16(b, 14), key_length);
        EXPECT_EQ(get16(b, 18), 2 * c.half_page);
        EXPECT_EQ(get16(b, 20), c.half_page);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[22])), "NAME");
        EXPECT_EQ(get16(b, 278), 1);
        // The root leaf: no keys, the offset table laid out, a zero first entry.
        int16_t max_items = int16_t(2 * c.half_page);
        EXPECT_EQ(get16(b, 1024), 0);
        // The bound is inclusive because a page has one entry more than its keys, for the last
        // child link. With a key of 10 the offsets run from 104 to 104 + 50 * 18 = 1004.
        for (int i = 0; i <= max_items; ++i)
            EXPECT_EQ(get16(b, size_t(1024 + 2 + 2 * i)), 2 * max_items + 4 + i * (key_length + 8));
        for (int i = 0; i < key_length + 8; ++i)
            EXPECT_EQ(b[size_t(1024 + 2 * max_items + 4 + i)], 0);
    }
    // It opens as an index of its table.
    ASSERT_EQ(ntxcreate({"--force", "g.ntx", "NAME", "10"}).status, 0);
    // The table comes first because the key expression is resolved against its fields; the index
    // was just rewritten with length 10 to match NAME.
    ASSERT_EQ(d4open("cust"), 0);
    EXPECT_EQ(i4open("g"), 0);
}

// A table of no records with one field of each kind the key derivation tells apart.
std::vector<unsigned char> kinds_dbf() {
    struct Field {
        const char* name;
        char type;
        uint8_t length, decimals;
    };
    const Field fields[] = {
        {"NAME", 'C', 12, 0}, {"PRICE", 'N', 8, 2}, {"HIRED", 'D', 8, 0}, {"FLAG", 'L', 1, 0}};
    std::vector<unsigned char> b(32 * 5 + 1, 0);
    b[0] = 3;
    // The header length, 161, is stored in one byte and taken before the end mark is appended;
    // with seven fields it would be 257 and no longer fit.
    b[8] = uint8_t(b.size());
    for (size_t i = 0; i < 4; ++i) {
        std::memcpy(&b[32 * (i + 1)], fields[i].name, std::strlen(fields[i].name));
        b[32 * (i + 1) + 11] = uint8_t(fields[i].type);
        b[32 * (i + 1) + 16] = fields[i].length;
        b[32 * (i + 1) + 17] = fields[i].decimals;
    }
    b[32 * 5] = 0x0D;
    b.push_back(0x1A);
    return b;
}

TEST_F(IndexCliTest, GeneratorDerivesTheKeyFromTheTable) {
    write_file(path("kinds.dbf"), kinds_dbf());
    struct Case {
        const char* expr;
        int16_t key_length, decimals;
    };
    // Character widths add up (12 + 12 = 24), but a computed number does not keep its field's
    // width: PRICE is 8 wide, PRICE * 2 is expected at 17, both with 2 decimals.
    for (Case c : {Case{"NAME", 12, 0}, Case{"NAME + NAME", 24, 0}, Case{"PRICE", 8, 2},
                   Case{"PRICE * 2", 17, 2}, Case{"HIRED", 8, 0}, Case{"DTOS(HIRED)", 8, 0}}) {
        ProcessResult g = ntxcreate({"--force", "--table", "kinds", "k.ntx", c.expr});
        ASSERT_EQ(g.status, 0) << c.expr << g.err;
        std::vector<unsigned char> b = read_file(path("k.ntx"));
        ASSERT_EQ(b.size(), 2048u);
        EXPECT_EQ(get16(b, 14), c.key_length) << c.expr;
        EXPECT_EQ(get16(b, 16), c.decimals) << c.expr;
        EXPECT_EQ(get16(b, 12), c.key_length + 8) << c.expr;
    }
    EXPECT_EQ(read_file(path("kinds.dbf")), kinds_dbf());  // only read
    // A logical key is refused with status 1, and no index file may remain.
    ProcessResult logical = ntxcreate({"--table", "kinds", "l.ntx", "FLAG"});
    EXPECT_EQ(logical.status, 1);
    EXPECT_FALSE(file_exists(path("l.ntx")));
}

TEST_F(IndexCliTest, GeneratorRefusals) {
    // 331 is the first length too long: even with a max_items of 2, three entries of 339 bytes
    // plus 8 bytes of count and offsets make 1025, one over the page. Bad arguments end with
    // status 2, unlike the 1 for a file that already exists.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"x.ntx", "NAME", "331"},
                                                 {"x.ntx", "NAME", "0"},
                                                 {"x.ntx", "NAME", "ten"},
                                                 {"x.ntx", "", "10"},
                                                 {"x.ntx", "NAME"},
                                                 {"--bogus", "x.ntx", "NAME", "10"}}) {
        ProcessResult g = ntxcreate(args);
        EXPECT_EQ(g.status, 2) << args.size();
        EXPECT_NE(g.err, "");
        EXPECT_FALSE(file_exists(path("x.ntx")));
    }
    ASSERT_EQ(ntxcreate({"x.ntx", "NAME", "10"}).status, 0);
    std::vector<unsigned char> first = read_file(path("x.ntx"));
    // A different key length makes an overwrite visible, since the new header would differ from
    // the first.
    ProcessResult again = ntxcreate({"x.ntx", "NAME", "20"});  // never overwrites unasked
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(read_file(path("x.ntx")), first);
}

}  // namespace
