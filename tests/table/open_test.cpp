// Opening tables: header and field descriptors, the table list, lookup and selection.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.h"
#include "table_test.h"

namespace {

using TableOpenTest = TableTest;

// One expected descriptor. Offsets count from the start of the record, whose byte 0 is the
// deletion flag, so the first field stands at 1 and the next at the previous offset plus length.
// In afox5.dbf: 1 + 10 = 11, 11 + 11 = 22, 22 + 20 = 42, 42 + 4 = 46.
struct Field {
    const char* name;
    char type;
    int16_t length, decimals, offset;
};
// What a fixture must show once open. record_length includes the deletion flag, so it equals the
// last field's offset plus its length: 17 + 8 = 25 for types.dbf.
struct FixtureTable {
    const char* file;
    int16_t record_length;
    int32_t records;
    std::vector<Field> fields;
};

// What other programs wrote into the shared fixtures.
const std::vector<FixtureTable>& fixture_tables() {
    // Keep the entries in the sort order of their file names: the test below compares this order
    // as it stands with a sorted directory listing. A .dbf fixture added without an entry here
    // fails that comparison.
    static const std::vector<FixtureTable> tables = {
        {"afox5.dbf",
         50,
         2,
         {{"ID", 'C', 10, 0, 1},
          {"PRICE", 'N', 11, 0, 11},
          {"NAME", 'C', 20, 0, 22},
          {"DESC", 'M', 4, 0, 42},
          {"MESSAGE", 'M', 4, 0, 46}}},
        {"ndx-char.dbf", 79, 28, {{"V1", 'C', 78, 0, 1}}},
        {"ndx-date.dbf", 9, 297, {{"FIELD1", 'D', 8, 0, 1}}},
        {"ndx-num.dbf", 11, 594, {{"FIELD1", 'N', 10, 0, 1}}},
        {"ntx-char.dbf", 79, 68, {{"V1", 'C', 78, 0, 1}}},
        {"rooms.dbf", 21, 42, {{"ROOMNAME", 'C', 10, 0, 1}, {"FACILITY", 'C', 10, 0, 11}}},
        {"test.dbf",
         279,
         3,
         {{"ID", 'N', 5, 0, 1},
          {"MSG", 'C', 254, 0, 6},
          {"NOTE", 'M', 10, 0, 260},
          {"BOOLEAN", 'L', 1, 0, 270},
          {"DATES", 'D', 8, 0, 271}}},
        {"types.dbf",
         25,
         4,
         {{"ID", 'N', 8, 0, 1}, {"PAYMENT", 'Y', 8, 4, 9}, {"T", 'T', 8, 0, 17}}},
    };
    return tables;
}

TEST_F(TableOpenTest, EveryFixtureOpensWithItsFields) {
    // Every table among the fixtures is listed above.
    std::vector<std::string> listed, on_disk;
    for (const FixtureTable& f : fixture_tables())
        listed.push_back(f.file);
    for (const auto& e : std::filesystem::directory_iterator(FIXTURES_DIR)) {
        // The extension is compared with its case, so a fixture named .DBF would not be counted
        // here.
        if (e.path().extension() == ".dbf") on_disk.push_back(e.path().filename().string());
    }
    // A directory iterator gives its entries in no particular order.
    std::sort(on_disk.begin(), on_disk.end());
    EXPECT_EQ(listed, on_disk);

    for (const FixtureTable& f : fixture_tables()) {
        SCOPED_TRACE(f.file);
        copy_fixture(f.file, path(f.file));
        int16_t n = d4open(f.file);
        // d4open returns the table's slot number, 0 or above, or -1 on failure. The lines below
        // read through the slot, hence an assertion that stops the test.
        ASSERT_GE(n, 0);
        const TableSlot* t = d4current();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(d4reclen(), f.record_length);
        EXPECT_EQ(d4reccount(), f.records);
        ASSERT_EQ(t->field_count, int16_t(f.fields.size()));
        for (size_t i = 0; i < f.fields.size(); ++i) {
            const FieldInfo& got = t->fields[i];
            EXPECT_STREQ(got.name, f.fields[i].name);
            EXPECT_EQ(got.type, f.fields[i].type);
            EXPECT_EQ(got.length, f.fields[i].length);
            EXPECT_EQ(got.decimals, f.fields[i].decimals);
            EXPECT_EQ(got.offset, f.fields[i].offset);
        }
        // The state after open.
        EXPECT_EQ(t->lock_state, -1);
        EXPECT_EQ(t->locked_record, 0);
        // The record number is already 1 while the buffer below is still blank: opening does not
        // load a record.
        EXPECT_EQ(t->record_number, 1);
        EXPECT_EQ(t->changed, 0);
        EXPECT_EQ(t->index_list, -1);
        EXPECT_EQ(t->selected_index, -1);
        EXPECT_EQ(d4header_count(t), -1);
        // The buffer holds two records and a closing null, and the current record is the second.
        // For ndx-date.dbf, with records of 9 bytes, it starts at 9, the blanks run from 0 to 17
        // and the null is at 18.
        EXPECT_EQ(t->current_record, t->record_buffer + f.record_length);
        EXPECT_EQ(std::string(t->record_buffer, size_t(2 * f.record_length)),
                  std::string(size_t(2 * f.record_length), ' '));
        EXPECT_EQ(t->record_buffer[2 * f.record_length], '\0');
        EXPECT_EQ(d4close(), 0);
    }
}

TEST_F(TableOpenTest, DescriptorLayouts) {
    // Three fields and the terminator at 128; a 'C' field of 300 through bytes 16 and 17.
    DbfBuilder()
        .field("A", 'C', 300)
        .field("B", 'N', 12, 2)
        .field("C", 'D', 8)
        .row({"x", "  -12.50", "20240305"})
        .write(path("three.dbf"));
    // The name is given without an extension, and d4open finds three.dbf.
    ASSERT_EQ(d4open("three"), 0);
    const TableSlot* t = d4current();
    ASSERT_EQ(t->field_count, 3);
    // 300 does not fit one byte: byte 16 holds 44 and byte 17 holds 1, and 44 + 256 = 300. Byte 17
    // is then part of the length, so the decimals must come out as 0.
    EXPECT_EQ(t->fields[0].length, 300);
    EXPECT_EQ(t->fields[0].decimals, 0);
    // 1 + 300 = 301, then 301 + 12 = 313 for the third field, and 313 + 8 = 321 for the record.
    EXPECT_EQ(t->fields[1].offset, 301);
    EXPECT_EQ(t->fields[1].decimals, 2);
    EXPECT_EQ(t->fields[2].offset, 313);
    EXPECT_EQ(d4reclen(), 321);
    // 32 bytes of header, three descriptors of 32 and the terminator: 32 + 96 + 1.
    EXPECT_EQ(d4header_length(t), 129);
}

TEST_F(TableOpenTest, HeaderWithoutTerminatorCountsWholeDescriptors) {
    // Header length 100: descriptors at 32 and 64 fit, the one at 96 does not.
    DbfBuilder()
        .field("A", 'C', 5)
        .field("B", 'C', 6)
        .field("C", 'C', 7)
        .header_length(100)
        .write(path("cut.dbf"));
    ASSERT_EQ(d4open("cut"), 0);
    EXPECT_EQ(d4current()->field_count, 2);
    // The flag and the two fields that count: 1 + 5 + 6. The 7 bytes of the third are left out.
    EXPECT_EQ(d4reclen(), 12);
}

TEST_F(TableOpenTest, VersionByteIsAcceptedWhateverItIs) {
    for (int v : {0x00, 0x03, 0x83, 0xF5, 0xFF}) {
        DbfBuilder().version(uint8_t(v)).field("A", 'C', 3).write(path("v.dbf"));
        EXPECT_EQ(d4open("v"), 0) << v;
        // The close is needed before the file is written again: a table still open under this name
        // would be found and selected, and the next version byte would never be read.
        EXPECT_EQ(d4close(), 0);
    }
}

TEST_F(TableOpenTest, NotADatabase) {
    // A name for the trace and the whole content of a file that d4open must refuse with error 200.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // The limit is the largest signed 16-bit value: 32767 must open, as max_ok shows at the end,
    // and 32768 must not.
    std::vector<unsigned char> big = DbfBuilder().field("A", 'C', 3).header_length(32768).bytes();
    std::vector<unsigned char> max_ok =
        DbfBuilder().field("A", 'C', 3).header_length(32767).bytes();
    std::vector<unsigned char> short_header = DbfBuilder().field("A", 'C', 3).bytes();
    short_header.resize(40);  // claims 65 bytes of header
    std::vector<unsigned char> tiny_header =
        DbfBuilder().field("A", 'C', 3).header_length(9).bytes();
    // The file is made 64 bytes long so that its own size is not what fails, but the claimed
    // header length of 9.
    tiny_header.resize(64, ' ');
    const Case cases[] = {
        {"five bytes", {3, 1, 2, 3, 4}},
        {"empty", {}},
        {"header length 32768", big},
        {"header length 65535",
         [] {
             auto b = DbfBuilder().field("A", 'C', 3).bytes();
             // Bytes 8 and 9 hold the header length, low byte first. Both at 0xFF give 65535,
             // which would be -1 if taken as a signed 16-bit number.
             b[8] = b[9] = 0xFF;
             return b;
         }()},
        {"header shorter than it claims", short_header},
        {"header length inside the header bytes", tiny_header},
        // The records would start among the descriptors, and a pack would drop them as records.
        {"header length cutting the first descriptor",
         DbfBuilder().field("A", 'C', 3).field("B", 'C', 3).header_length(40).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("bad.dbf"), c.bytes);
        // Cleared for each case, or the 200 left by the case before would satisfy the check below.
        error_state.last_error = 0;
        // 0 is a valid slot number, so the -1 expected below has to come from d4open.
        int16_t n = 0;
        // reported runs the call and hands back the text of the error report, which must name the
        // file by its canonical path.
        std::string err = reported([&] { n = d4open("bad"); });
        EXPECT_EQ(n, -1);
        EXPECT_EQ(error_state.last_error, 200);
        EXPECT_NE(err.find(canonical_path("bad")), std::string::npos) << err;
        EXPECT_EQ(table_state.list, -1);
        EXPECT_EQ(table_state.selected, -1);
    }
    // The largest header length that is allowed opens.
    write_file(path("ok.dbf"), max_ok);
    EXPECT_EQ(d4open("ok"), 0);
    EXPECT_EQ(d4current()->field_count, 1);
}

TEST_F(TableOpenTest, RecordLengthLimit) {
    // 32767 bytes of fields give a record of 32768 bytes: too large; one less opens.
    DbfBuilder().field("A", 'C', 32000).field("B", 'C', 767).write(path("wide.dbf"));
    int16_t n = 0;
    reported([&] { n = d4open("wide"); });
    EXPECT_EQ(n, -1);
    // This is not the 200 of a bad header: the descriptors are well formed, and it is the sum of
    // their lengths that is refused.
    EXPECT_EQ(error_state.last_error, 260);
    EXPECT_EQ(table_state.list, -1);

    DbfBuilder().field("A", 'C', 32000).field("B", 'C', 766).write(path("wide.dbf"));
    ASSERT_EQ(d4open("wide"), 0);
    // 1 + 32000 + 766, the largest value a signed 16-bit record length can hold.
    EXPECT_EQ(d4reclen(), 32767);
}

TEST_F(TableOpenTest, FailedOpensGiveTheSlotBack) {
    DbfBuilder().field("A", 'C', 3).write(path("good.dbf"));
    write_file(path("bad.dbf"), {1, 2});
    // Sixty failed opens, half on a file that exists but is too short and half on one that does
    // not exist. A slot kept by one of them would push the good table off slot 0.
    for (int i = 0; i < 30; ++i) {
        reported([&] {
            EXPECT_EQ(d4open("bad"), -1);
            EXPECT_EQ(d4open("missing"), -1);
        });
    }
    EXPECT_EQ(d4open("good"), 0);  // still the first element of the pool
}

TEST_F(TableOpenTest, MissingTableReports120WithCanonicalName) {
    int16_t n = 0;
    std::string err = reported([&] { n = d4open("missing"); });
    EXPECT_EQ(n, -1);
    EXPECT_EQ(error_state.last_error, 120);
    EXPECT_NE(err.find(canonical_path("missing")), std::string::npos);
}

TEST_F(TableOpenTest, SameTableTwiceAndTheTableList) {
    DbfBuilder().field("A", 'C', 3).write(path("cust.dbf"));
    DbfBuilder().field("B", 'C', 4).write(path("ORDERS.DBF"));
    ASSERT_EQ(d4open("cust"), 0);
    ASSERT_EQ(d4open("orders"), 1);
    EXPECT_EQ(d4reclen(), 5);
    // Counted before the repeated open, so that an unchanged count proves the file was not opened
    // a second time.
    int opens = os::calls(os::Op::open);
    EXPECT_EQ(d4open("CUST.DBF"), 0);  // the same canonical name: found, selected, not reopened
    EXPECT_EQ(os::calls(os::Op::open), opens);
    EXPECT_EQ(d4reclen(), 4);
    EXPECT_STREQ(d4name(), "CUST.DBF");
    EXPECT_EQ(d4lookup("orders"), 1);
    EXPECT_EQ(d4lookup("ORDERS.DBF"), 1);
    EXPECT_EQ(d4lookup("order"), -1);
    EXPECT_EQ(d4lookup("orders.db"), -1);
    EXPECT_EQ(h4prev(table_state.pool, 1), 0);  // appended after the last open table
    // The list is held by its last element, the table opened most recently, from which h4prev
    // leads back to slot 0.
    EXPECT_EQ(table_state.list, 1);
}

TEST_F(TableOpenTest, LookupComparesWholeNames) {
    // Names that agree up to a blank, or in their first 63 characters, are different tables.
    std::string long_a = std::string(70, 'l') + "a", long_b = std::string(70, 'l') + "b";
    for (const std::string& name : {std::string("my table"), std::string("my"), long_a, long_b})
        DbfBuilder().field("A", 'C', 1).write(path(name + ".dbf"));
    EXPECT_EQ(d4open("my table"), 0);
    // Looked up before my.dbf is opened: at this point a match could come only from taking "my"
    // for the start of "my table".
    EXPECT_EQ(d4lookup("my"), -1);
    EXPECT_EQ(d4open("my"), 1);
    EXPECT_EQ(d4open(long_a.c_str()), 2);
    EXPECT_EQ(d4lookup(long_b.c_str()), -1);
    EXPECT_EQ(d4open(long_b.c_str()), 3);
    EXPECT_EQ(d4lookup(long_a.c_str()), 2);
    EXPECT_EQ(d4lookup("MY TABLE"), 0);
    EXPECT_EQ(std::string(d4name()), canonical_path(long_b));
}

TEST_F(TableOpenTest, OpensThroughACaseBlindPath) {
    std::filesystem::create_directories(path("Data/Sub"));
    DbfBuilder().field("A", 'C', 2).row({"ok"}).write(path("Data/Sub/customer.dbf"));
    // The folders and the file on disk differ in case from the path given. The name kept is the
    // canonical one, in capitals throughout, not the spelling on disk.
    ASSERT_EQ(d4open("data/sub/CUSTOMER"), 0);
    EXPECT_STREQ(d4name(), "DATA/SUB/CUSTOMER.DBF");
    EXPECT_EQ(d4reccount(), 1);
}

TEST_F(TableOpenTest, SelectAndCurrent) {
    DbfBuilder().field("A", 'C', 3).write(path("a.dbf"));
    DbfBuilder().field("B", 'C', 4).write(path("b.dbf"));
    // -1 asks for the selection without changing it. With no table open the answer is -1 too.
    EXPECT_EQ(d4select(-1), -1);
    EXPECT_EQ(d4current(), nullptr);
    EXPECT_STREQ(d4name(), "");
    EXPECT_EQ(d4reclen(), -1);
    EXPECT_EQ(d4reccount(), -1);
    ASSERT_EQ(d4open("a"), 0);
    ASSERT_EQ(d4open("b"), 1);
    // d4select returns the selection it replaces. Opening b had selected slot 1, so that comes
    // back here, and the next call shows 0.
    EXPECT_EQ(d4select(0), 1);
    EXPECT_EQ(d4select(-1), 0);
    EXPECT_EQ(d4select(7), 0);  // not an open table: nothing changes
    EXPECT_EQ(d4select(-1), 0);
    EXPECT_EQ(d4current(), d4slot(0));
    EXPECT_STREQ(d4name(), "A.DBF");
}

TEST_F(TableOpenTest, OpenStartsTheEngine) {
    engine_reset();
    DbfBuilder().field("A", 'C', 3).write(path("a.dbf"));
    // No start call stands between the reset and this open, so d4open itself has to bring the
    // engine up.
    EXPECT_EQ(d4open("a"), 0);
    EXPECT_EQ(core_state.init_pending, 0);
}

TEST_F(TableOpenTest, RecordCountFromTheFileLength) {
    // Header 65, records of 10, file of 96 bytes: 3 records (and 1 byte that is none).
    DbfBuilder b;
    // The stored count of 77 is deliberately false: the count must come from the file's length.
    b.field("A", 'C', 9).header_length(65).stored_count(77).tail({});
    for (int i = 0; i < 3; ++i)
        b.row({"r"});
    std::vector<unsigned char> bytes = b.bytes();
    bytes.push_back(0x1A);
    ASSERT_EQ(bytes.size(), 96u);
    write_file(path("count.dbf"), bytes);
    ASSERT_EQ(d4open("count"), 0);
    // (96 - 65) / 10 is 3, with the odd byte dropped.
    EXPECT_EQ(d4reccount(), 3);
    // Without a table lock every count measures the file again.
    std::vector<unsigned char> more(10, ' ');
    // Inserted before the final 0x1A, which stays the last byte. The file now has 106 bytes, and
    // 41 / 10 gives 4.
    bytes.insert(bytes.end() - 1, more.begin(), more.end());
    write_file(path("count.dbf"), bytes);
    EXPECT_EQ(d4reccount(), 4);
    // Under a lock the count is measured once and kept.
    ASSERT_EQ(d4lock(0, 1), 0);
    // This first count under the lock is the one that is kept, so it has to be taken before the
    // file grows again.
    EXPECT_EQ(d4reccount(), 4);
    bytes.insert(bytes.end() - 1, more.begin(), more.end());
    write_file(path("count.dbf"), bytes);
    // The file has 116 bytes by now and would measure as 5 records. The kept 4 is answered until
    // the unlock.
    EXPECT_EQ(d4reccount(), 4);
    EXPECT_EQ(d4unlock(0), 0);
    EXPECT_EQ(d4reccount(), 5);
}

TEST_F(TableOpenTest, RecordCountOfAFileCutInsideItsHeader) {
    DbfBuilder().field("A", 'C', 9).write(path("cut.dbf"));
    ASSERT_EQ(d4open("cut"), 0);
    write_file(path("cut.dbf"), {3, 0, 0, 0});
    // The file's 4 bytes are fewer than its 65 of header, and the difference must not turn into a
    // negative count.
    EXPECT_EQ(d4reccount(), 0);
}

TEST_F(TableOpenTest, OpenFailures) {
    DbfBuilder().field("A", 'C', 3).row({"abc"}).write(path("t.dbf"));
    // The fault hits the nth call of op. An open reads twice, first 10 bytes and then the whole
    // header, with a seek before each read, so nth picks the step that fails.
    struct Case {
        const char* what;
        os::Op op;
        int nth;
        os::Fault fault;
        int16_t error;
        const char* reason;  // the system's, on the report's last detail line
    };
    // A header that comes short is no table; a call that fails is the disk's, with its reason.
    const Case cases[] = {
        {"short read of the first 10 bytes", os::Op::read, 1, os::Fault::short_count, 200, ""},
        {"short read of the whole header", os::Op::read, 2, os::Fault::short_count, 200, ""},
        {"read of the first 10 bytes fails", os::Op::read, 1, os::Fault::fail, 140,
         "Input/output error"},
        {"read of the whole header fails", os::Op::read, 2, os::Fault::fail, 140,
         "Input/output error"},
        {"seek to the start fails", os::Op::seek, 1, os::Fault::fail, 150, "Invalid argument"},
        {"seek before the whole header fails", os::Op::seek, 2, os::Fault::fail, 150,
         "Invalid argument"},
        {"length cannot be had", os::Op::length, 1, os::Fault::fail, 950, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::clear_faults();
        error_state.last_error = 0;
        // This case stands apart: the open succeeds and the count is what fails, ending the
        // process with exit code 1. It therefore runs in a child process, and the parent still has
        // its table to close.
        if (c.error == 950) {
            ASSERT_EQ(d4open("t"), 0);
            os::inject(c.op, c.nth, os::Fault::fail);
            EXPECT_EXIT(d4reccount(), ::testing::ExitedWithCode(1), "");
            os::clear_faults();  // the fault was spent in the child only
            EXPECT_EQ(d4close(), 0);
            continue;
        }
        os::inject(c.op, c.nth, c.fault);
        std::string err = reported([&] { EXPECT_EQ(d4open("t"), -1); });
        EXPECT_EQ(error_state.last_error, c.error);
        // The report's detail lines in order: the canonical path, then the system's reason where
        // there is one. A short read has none, as the call itself did not fail.
        std::vector<std::string> details = {canonical_path("t")};
        if (*c.reason != '\0') details.push_back(c.reason);
        const char* message = c.error == 200   ? "File is not a Database:"
                              : c.error == 140 ? "Reading from File"
                                               : "Seeking to File Position";
        // The whole screen is compared line by line, so an additional or missing detail line fails
        // too.
        EXPECT_EQ(split_lines(err), split_lines(error_screen(c.error, message, details)));
        EXPECT_EQ(table_state.list, -1);
    }
}

TEST_F(TableOpenTest, ExclusiveOpenLocksTheWholeFile) {
    DbfBuilder().field("A", 'C', 3).write(path("t.dbf"));
    ASSERT_EQ(d4open("t"), 0);
    EXPECT_EQ(d4current()->lock_state, -1);
    EXPECT_EQ(d4open_excl("t"), 0);  // a table already open is locked too
    EXPECT_EQ(d4current()->lock_state, 1);
    EXPECT_EQ(d4locked(-1), 1);
}

TEST_F(TableOpenTest, ExclusiveOpenWhoseLockFailsStaysOpen) {
    DbfBuilder().field("A", 'C', 3).write(path("t.dbf"));
    os::inject(os::Op::lock, 1, os::Fault::errno_other);
    // -1 here does not mean that no table is open: the table keeps slot 0 and stays selected,
    // unlocked. A caller that gives up on -1 still has it to close.
    reported([&] { EXPECT_EQ(d4open_excl("t"), -1); });
    EXPECT_EQ(error_state.last_error, 400);
    EXPECT_EQ(d4lookup("t"), 0);
    EXPECT_EQ(d4current()->lock_state, -1);
}

}  // namespace

namespace {

// Counts the process's open descriptors through /proc, so it needs Linux. The iteration's own
// descriptor is counted as well, equally in both calls, so comparing two results is sound.
size_t open_descriptors() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(TableOpenTest, ResetClosesTablesWithoutWriting) {
    // The headers claim 9 records where there is 1, so a reset that wrote the true count would
    // change the bytes and be seen.
    for (const char* name : {"a.dbf", "b.dbf"})
        DbfBuilder().field("A", 'C', 3).row({"x"}, '*').stored_count(9).write(path(name));
    // One copy serves for both tables, as they are built alike.
    std::vector<unsigned char> before = read_file(path("a.dbf"));
    size_t fds = open_descriptors();
    ASSERT_EQ(d4open_excl("a"), 0);
    ASSERT_EQ(d4open("b"), 1);
    // Marks b as changed by hand, so that the reset has pending work it must drop instead of
    // writing.
    d4current()->changed = 1;
    engine_reset();
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(read_file(path("a.dbf")), before);
    EXPECT_EQ(read_file(path("b.dbf")), before);
    EXPECT_EQ(table_state.pool, nullptr);
    EXPECT_EQ(table_state.list, -1);
    EXPECT_EQ(table_state.selected, -1);
}

}  // namespace

namespace {

TEST_F(TableOpenTest, MoreTablesThanThePoolStartsWith) {
    for (int i = 0; i < 16; ++i) {
        DbfBuilder().field("A", 'C', i + 1).write(path("t" + std::to_string(i) + ".dbf"));
        ASSERT_EQ(d4open(("t" + std::to_string(i)).c_str()), i);
    }
    // A second pass, once all 16 are open: what the early slots hold must have survived the pool's
    // growth.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(d4lookup(("t" + std::to_string(i)).c_str()), i);
        d4select(int16_t(i));
        // Table i has one field of i + 1 characters, and the deletion flag adds one: 17 for the
        // last table.
        EXPECT_EQ(d4reclen(), i + 2);
        EXPECT_EQ(std::string(d4name()), "T" + std::to_string(i) + ".DBF");
    }
    EXPECT_EQ(d4close_all(), 0);
    EXPECT_EQ(table_state.list, -1);
}

}  // namespace

namespace {

// Random headers: every open either gives a consistent table or fails with 200 or 260.
TEST_F(TableOpenTest, RandomHeadersOpenConsistentlyOrFail) {
    // A fixed seed makes every run see the same 400 files, so a failing round can be repeated.
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the upper 31 bits, because the low bits of such a generator repeat after short
        // periods.
        return uint32_t(state >> 33);
    };
    std::string all_errors;
    for (int round = 0; round < 400; ++round) {
        size_t size = next() % 400;
        std::vector<unsigned char> bytes(size);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(next());
        // Wholly random lengths would mostly exceed files of at most 399 bytes and be refused
        // early. In even rounds a length of 0 to 199 lets more files reach the descriptors.
        if (size >= 10 && round % 2 == 0) {
            bytes[8] = static_cast<unsigned char>(next() % 200);  // plausible header lengths
            bytes[9] = 0;
        }
        for (size_t at = 32; at + 32 <= size; at += 32) {
            // 0x0D in the first byte of a descriptor ends the list. It is placed at about one
            // position in six, so that field counts vary.
            if (next() % 6 == 0) bytes[at] = 0x0D;
        }
        write_file(path("r.dbf"), bytes);
        error_state.last_error = 0;
        int16_t n = -1;
        all_errors += reported([&] { n = d4open("r"); });
        if (n < 0) {
            EXPECT_TRUE(error_state.last_error == 200 || error_state.last_error == 260)
                << error_state.last_error;
            EXPECT_EQ(table_state.list, -1);
            continue;
        }
        const TableSlot* t = d4current();
        // Rebuilds the chain of offsets from 1, after the deletion flag. Its end must be the
        // record length, which is 1 for a table without fields.
        int32_t offset = 1;
        for (int i = 0; i < t->field_count; ++i) {
            EXPECT_EQ(t->fields[i].offset, offset);
            EXPECT_GE(t->fields[i].length, 0);
            offset += t->fields[i].length;
        }
        EXPECT_EQ(t->record_length, offset);
        if (t->field_count > 0) {
            // The 32 header bytes and the descriptors of 32 each must lie within the header: two
            // fields need 96 bytes.
            EXPECT_LE(32 * (t->field_count + 1), d4header_length(t));
        }
        EXPECT_GE(d4reccount(), 0);
        ASSERT_EQ(d4close(), 0);
    }
    // Shows that some rounds were refused. Without this the failure branch might never have run
    // and the test would still pass.
    EXPECT_FALSE(all_errors.empty());
}

}  // namespace
