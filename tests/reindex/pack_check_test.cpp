// A rebuild that cannot run for a reason that has nothing to do with the records fails the
// pack before it moves a record: the table and the index file stay byte for byte as they were,
// through the close too.
#include <unistd.h>

#include <fstream>

#include "rebuild_fixture.h"

namespace {

class PackCheckTest : public RebuildTest {
  protected:
    // n records of keys 0001..., every third one marked deleted.
    static DbfBuilder table(int n) {
        std::vector<int> deleted;
        for (int i = 3; i <= n; i += 3)
            deleted.push_back(i);
        return keys_table(10, numbered(n, 4), deleted);
    }
    // The pack as the tool runs it: it fails with exactly this report, and changes neither the
    // table nor the index file; the close then still succeeds and writes nothing.
    void expect_pack_refused(const std::string& report) {
        const std::vector<unsigned char> dbf = read_file(path("t.dbf"));
        const std::vector<unsigned char> ntx = read_file(path("t.ntx"));
        int16_t rc = 0;
        std::string err = reported([&] { rc = d4pack(); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, report);
        EXPECT_EQ(read_file(path("t.dbf")), dbf);
        EXPECT_EQ(read_file(path("t.ntx")), ntx);
        EXPECT_TRUE(spool_files().empty());
        EXPECT_EQ(i4scratch_held(), 0);  // no memory held
        os::clear_faults();
        EXPECT_EQ(d4close_all(), 0);
        // A refused pack leaves its close nothing to write: the table is as it was.
        EXPECT_EQ(read_file(path("t.dbf")), dbf);
        EXPECT_EQ(read_file(path("t.ntx")), ntx);
    }
};

// The key, as another program may have changed it in the index file after the open: it does
// not compile, gives 320 or 370, or fails on the blank record.
TEST_F(PackCheckTest, KeyThatCannotBeBuilt) {
    struct Case {
        const char* expr;
        std::string report;
    };
    const Case cases[] = {
        {"L", error_screen(320, "File is not an Index File", {"T.NTX"})},
        {"L+L",
         error_screen(370, "Key Length over 100 Characters", {"T.NTX", "Expression:", "L+L"})},
        {"N/0", error_screen(540, "Overflow while Evaluating Expression", {"N/0"})},
        {"K+", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13, 13, 13});
        DbfBuilder b;
        b.field("K", 'C', 4).field("L", 'C', 335).field("N", 'N', 4);
        for (int i = 0; i < 9; ++i)
            b.row({"k" + std::to_string(i), "l", "1"}, i % 2 ? '*' : ' ');
        open_pair(b, "K", 4);
        set_file_key_expr(c.expr);
        if (c.report.empty()) {
            // A compile error: its report is the parser's own.
            const std::vector<unsigned char> dbf = read_file(path("t.dbf"));
            std::string err = reported([&] { EXPECT_EQ(d4pack(), -1); });
            EXPECT_NE(err, "");
            EXPECT_EQ(read_file(path("t.dbf")), dbf);
            continue;
        }
        expect_pack_refused(c.report);
    }
}

// Past the arena's limit the rebuild needs the scratch region: none to be had is error 1000
// before the pack.
TEST_F(PackCheckTest, NoMemoryForTheRebuild) {
    ASSERT_EQ(m4setup(8192, 0, 1), 8192);  // the level buffers, and no sort beside them
    open_pair(table(20000), "K", 10);
    os::clear_faults();
    ASSERT_EQ(d4reindex_possible(), 0);
    const int allocs = os::calls(os::Op::alloc);  // the compiled key, then the region
    d4reindex_abandon();
    os::inject(os::Op::alloc, allocs, os::Fault::fail);
    expect_pack_refused(error_screen(1000, "Not Enough Memory to Sort", {"T.NTX"}));
}

// The check plans the memory for the keys that the rebuild sorts: 8 bytes for a date, also where
// the field's descriptor says another length. In an arena of 8192 bytes and with no scratch
// region to be had, 18000 keys of 2 bytes would fit and 8-byte keys do not (the pack is refused
// before it moves a record); 14000 keys of 12 bytes would not fit and 8-byte keys do (the pack
// goes through).
TEST_F(PackCheckTest, DateKeysArePlannedAtTheirIndexLength) {
    struct Case {
        int descriptor_length;
        int records;
        bool refused;
    };
    for (const Case c : {Case{2, 18000, true}, Case{12, 14000, false}}) {
        SCOPED_TRACE(c.descriptor_length);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13, 13});
        ASSERT_EQ(m4setup(8192, 0, 1), 8192);
        os::set_physical_memory(4096);  // a scratch region too small for any plan
        DbfBuilder b;
        b.field("D", 'D', c.descriptor_length);
        for (int i = 0; i < c.records; ++i)
            b.row({std::string(size_t(c.descriptor_length), char('0' + i % 10))},
                  i % 3 == 0 ? '*' : ' ');
        open_pair(b, "D", 8);
        if (c.refused) {
            expect_pack_refused(error_screen(1000, "Not Enough Memory to Sort", {"T.NTX"}));
            continue;
        }
        EXPECT_EQ(d4pack(), 0);
        EXPECT_EQ(d4reccount(), c.records - (c.records + 2) / 3);
        EXPECT_EQ(checked_keys(0), d4reccount());
    }
}

// A sort that will spill needs its spool file in the current folder.
TEST_F(PackCheckTest, SpoolFileCannotBeCreated) {
    i4sort_memory(0);
    open_pair(table(4000), "K", 10);  // spills in the engine's arena
    os::inject(os::Op::create, 0, os::Fault::fail);
    expect_pack_refused(
        error_screen(100, "Creating File", {"Temporary Working File Create", "Permission denied"}));
}

// An index file that would pass 2 GB (its page offsets are 32-bit): refused before the pack,
// instead of wrapping. The table is a sparse file of enough one-byte-key records.
TEST_F(PackCheckTest, IndexFileThatWouldPass2GB) {
    struct Case {
        int16_t key_length;
        int32_t records;
        bool refused;
    };
    // 50 keys of 10 bytes fit a page, 8 of 100 bytes.
    const Case cases[] = {{10, 104000000, false},
                          {10, 105000000, true},
                          {100, 16700000, false},
                          {100, 16800000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13, 13});
        DbfBuilder b;
        b.field("K", 'C', c.key_length);
        b.write(path("t.dbf"));
        std::vector<unsigned char> head = read_file(path("t.dbf"));
        head.resize(head.size() - 1);  // no end byte: the records follow the header
        write_file(path("t.dbf"), head);
        std::filesystem::resize_file(path("t.dbf"),
                                     head.size() + size_t(c.records) * size_t(c.key_length + 1));
        write_index(path("t.ntx"), "K", c.key_length);
        ASSERT_EQ(d4open_excl("t"), 0);
        ASSERT_EQ(i4open("t"), 0);
        ASSERT_EQ(d4reccount(), c.records);
        if (c.refused) {
            // The file is too large to compare whole: its length and the index file.
            const std::vector<unsigned char> ntx = read_file(path("t.ntx"));
            const auto length = std::filesystem::file_size(path("t.dbf"));
            int16_t rc = 0;
            std::string err = reported([&] { rc = d4pack(); });
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, error_screen(300, "Building Index File",
                                        {"T.NTX", "Index File would pass 2 GB"}));
            EXPECT_EQ(std::filesystem::file_size(path("t.dbf")), length);
            EXPECT_EQ(read_file(path("t.ntx")), ntx);
            EXPECT_EQ(i4scratch_held(), 0);
            // A rebuild on its own refuses the same way, before it reads a record (as a failed
            // rebuild, it may leave the header changed).
            err = reported([&] { rc = i4reindex(-1); });
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, error_screen(300, "Building Index File",
                                        {"T.NTX", "Index File would pass 2 GB"}));
        } else {
            // The check passes (memory for the rebuild held), and gives the memory back.
            EXPECT_EQ(d4reindex_possible(), 0);
            d4reindex_abandon();
            EXPECT_EQ(i4scratch_held(), 0);
        }
        std::filesystem::remove(path("t.dbf"));
    }
}

// Through the tool: a table large enough to spill, in a folder where no spool file can be made
// (the tool runs as nobody in a folder of root's when the tests run as root).
TEST_F(PackCheckTest, ToolInAReadOnlyFolder) {
    namespace fs = std::filesystem;
    const ArenaSortOnly spilling;
    table(4000).write(path("t.dbf"));
    write_index(path("t.ntx"), "K", 10);
    const std::vector<unsigned char> dbf = read_file(path("t.dbf"));
    const std::vector<unsigned char> ntx = read_file(path("t.ntx"));
    ProcessResult r;
    if (geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "runs as root, and no setpriv";
        const auto rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
        fs::permissions(path("t.dbf"), rw);
        fs::permissions(path("t.ntx"), rw);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534",
                                                    "--clear-groups", DBCRUNCH_EXE};
        // The build folder must let nobody run the tool: its usage text ends with 255.
        if (run_process("/usr/bin/setpriv", as_nobody, dir_).status != 255)
            GTEST_SKIP() << "nobody cannot run the tool from this build folder";
        std::vector<std::string> args = as_nobody;
        args.insert(args.end(), {"t", "t"});
        r = run_process("/usr/bin/setpriv", args, dir_);
    } else {
        fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
        r = run_dbcrunch({"t", "t"}, dir_);
        fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " PACK FAILED\n");
    EXPECT_EQ(r.err, error_screen(100, "Creating File",
                                  {"Temporary Working File Create", "Permission denied"}));
    // The refused pack left the close nothing to write: not even today's date.
    EXPECT_EQ(read_file(path("t.dbf")), dbf);
    EXPECT_EQ(read_file(path("t.ntx")), ntx);
}

}  // namespace

namespace {

// A table past 2 GB: its records are read and moved at 64-bit offsets. A sparse file of
// 2,200,000 records of 1000 bytes whose flags are zero bytes (dropped), but for the last three.
TEST_F(RebuildTest, TablePast2GBIsPackedAndIndexed) {
    constexpr int64_t kRecords = 2200000;
    DbfBuilder b;
    b.field("K", 'C', 10).field("F", 'C', 989);
    b.write(path("t.dbf"));
    std::vector<unsigned char> head = read_file(path("t.dbf"));
    head.resize(head.size() - 1);  // no end byte: the records follow the header
    write_file(path("t.dbf"), head);
    const int64_t header = int64_t(head.size());
    std::filesystem::resize_file(path("t.dbf"), uintmax_t(header + kRecords * 1000));
    {
        std::fstream f(path("t.dbf"), std::ios::in | std::ios::out | std::ios::binary);
        const char* keys[] = {"cherry", "apple", "banana"};
        for (int i = 0; i < 3; ++i) {
            std::string record = " " + std::string(keys[i]);
            record.resize(1000, ' ');
            f.seekp(header + (kRecords - 3 + i) * 1000);
            f.write(record.data(), 1000);
        }
    }
    write_index(path("t.ntx"), "K", 10);
    ASSERT_EQ(d4open_excl("t"), 0);
    ASSERT_EQ(i4open("t"), 0);
    ASSERT_EQ(d4reccount(), kRecords);
    ASSERT_EQ(d4pack(), 0);
    ASSERT_EQ(d4close_all(), 0);
    EXPECT_EQ(std::filesystem::file_size(path("t.dbf")), uintmax_t(header + 3 * 1000 + 1));
    EXPECT_EQ(ntx_keys(path("t.ntx")),
              (std::vector<KeyRec>{{"apple     ", 2}, {"banana    ", 3}, {"cherry    ", 1}}));
}

}  // namespace

namespace {

// More records than signed 32-bit record numbers hold: the table is refused with 200, before
// anything moves (a sparse file of 2^31 two-byte records).
TEST_F(RebuildTest, MoreRecordsThan32BitNumbersAreRefused) {
    DbfBuilder b;
    b.field("K", 'C', 1);
    b.write(path("t.dbf"));
    std::vector<unsigned char> head = read_file(path("t.dbf"));
    head.resize(head.size() - 1);
    write_file(path("t.dbf"), head);
    const uintmax_t length = head.size() + (uintmax_t{1} << 31) * 2;
    std::filesystem::resize_file(path("t.dbf"), length);
    ASSERT_EQ(d4open_excl("t"), 0);
    int16_t rc = 0;
    std::string err = reported([&] { rc = d4pack(); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, error_screen(200, "File is not a Database:", {"T.DBF"}));
    EXPECT_EQ(std::filesystem::file_size(path("t.dbf")), length);
}

}  // namespace
