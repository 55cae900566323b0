// The system's reason on the error screen: a report that comes from a failed system call
// ends its detail lines with the reason captured at that call; nothing else moves.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_process.h"
#include "table_test.h"

namespace {

using ReasonTest = TableTest;

// Each case stages one failure, runs one engine call while its report is captured, and compares
// the whole screen, so a missing, extra or misplaced reason line fails the test. The call must
// also return -1 and leave the engine's code in error_state.last_error.
TEST_F(ReasonTest, FailedCallsEndTheirReportWithTheSystemsReason) {
    struct Case {
        const char* what;
        // Runs outside the capture and before the failing operation, so a fault planned here
        // counts its calls from that operation on.
        std::function<void()> prepare;  // files (in the current folder) and faults
        std::function<int16_t()> run;   // the failing operation
        int code;
        const char* message;
        std::vector<std::string> details;  // the engine's own lines, then the reason
    };
    // Nothing between cases removes their files. NEW.TMP from one case is there when the next
    // create is refused, and the planned fault, not the leftover file, decides the message.
    const Case cases[] = {
        {"missing file",
         [] {},
         [] { return u4open("MISSING.DBF", 0); },
         120,
         "Opening File",
         {"MISSING.DBF", "No such file or directory"}},
        {"a folder",
         [] { std::filesystem::create_directory("FOLDER.DBF"); },
         [] { return u4open("FOLDER.DBF", 0); },
         120,
         "Opening File",
         {"FOLDER.DBF", "Is a directory"}},
        {"held exclusively by another program",
         [] {
             // The file has to exist, or the report could name a missing file instead of the
             // refusal.
             write_file("HELD.DBF", {1});
             os::inject(os::Op::open, 1, os::Fault::errno13);
         },
         [] { return u4open("HELD.DBF", 0); },
         120,
         "Opening File",
         {"HELD.DBF", "in use by another program"}},
        {"the table's header cannot be read",
         [] {
             DbfBuilder().field("A", 'C', 2).row({"x"}).write("t.dbf");
             // Planned after the table is written, so the first read it hits belongs to d4open.
             os::inject(os::Op::read, 1, os::Fault::fail);
         },
         [] { return d4open("t"); },
         140,
         "Reading from File",
         {canonical_path("t"), "Input/output error"}},
        {"create an existing file",
         [] { write_file("NEW.TMP", {1}); },
         [] { return u4open("NEW.TMP", 1); },
         100,
         "Creating File",
         {"NEW.TMP", "File exists"}},
        {"create refused",
         [] { os::inject(os::Op::create, 1, os::Fault::fail); },
         [] { return u4open("NEW.TMP", 1); },
         100,
         "Creating File",
         {"NEW.TMP", "Permission denied"}},
        {"read fails",
         [] {
             write_file("R.TMP", {1, 2, 3});
             // Count 0 fails every read from here on, so the case does not depend on how many
             // reads come first.
             os::inject(os::Op::read, 0, os::Fault::fail);
         },
         [] {
             unsigned char b[3];
             return static_cast<int16_t>(u4read(u4open("R.TMP", 0), b, 3));
         },
         140,
         "Reading from File",
         {"R.TMP", "Input/output error"}},
        {"write comes up short",
         [] {
             write_file("W.TMP", {});
             // A short count moves half the bytes, two of the four in "abcd", and leaves ENOSPC as
             // the error; that gives the reason text expected below.
             os::inject(os::Op::write, 0, os::Fault::short_count);
         },
         [] { return u4write(u4open("W.TMP", 0), "abcd", 4); },
         160,
         "Writing to File",
         {"W.TMP", "No space left on device"}},
        {"lock refused",
         [] {
             write_file("L.TMP", {});
             // errno_other is error number 5, shown twice on the screen: as the number,
             // right-aligned in ten columns, and as the reason text.
             os::inject(os::Op::lock, 0, os::Fault::errno_other);
         },
         [] { return u4lock(u4open("L.TMP", 0), u4lock_base, 1, 1); },
         400,
         "Locking a File",
         {"errno", "         5", "Input/output error"}},
        {"unlock refused",
         [] {
             write_file("L.TMP", {});
             os::inject(os::Op::unlock, 0, os::Fault::errno_other);
         },
         [] { return u4unlock(u4open("L.TMP", 0), u4lock_base, 1); },
         450,
         "Unlocking a File",
         {"Input/output error"}},
        {"the close cannot seek to the header",
         [] {
             DbfBuilder().field("A", 'C', 2).row({"x"}).write("t.dbf");
             // The table is opened before the fault is planned, so seek number 1 is one that
             // d4close makes. A failed ASSERT leaves only this lambda, and the case would still
             // run.
             ASSERT_EQ(d4open("t"), 0);
             os::inject(os::Op::seek, 1, os::Fault::fail);
         },
         [] { return d4close(); },
         150,
         "Seeking to File Position",
         {canonical_path("t"), "Invalid argument"}},
        {"the close of the file fails",
         [] {
             DbfBuilder().field("A", 'C', 2).row({"x"}).write("t.dbf");
             ASSERT_EQ(d4open("t"), 0);
             os::inject(os::Op::close, 1, os::Fault::fail);
         },
         [] { return d4close(); },
         180,
         "Closing File",
         {canonical_path("t"), "Input/output error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::clear_faults();
        // Cleared so that a code left by the case before cannot pass for this one's.
        error_state.last_error = 0;
        c.prepare();
        int16_t rc = 0;
        std::string err = reported([&] { rc = c.run(); });
        // Faults with count 0 stay active until cleared and must not reach the checks or the code
        // after the loop.
        os::clear_faults();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(error_state.last_error, c.code);
        EXPECT_EQ(split_lines(err), split_lines(error_screen(c.code, c.message, c.details)));
    }
    // A name beyond the path limit fills the whole screen; its reason follows it all the same.
    const std::string too_long(u4name_max + 10, 'N');
    // Only the reason is searched for here; the rest of the screen is not compared.
    std::string err = reported([&] { EXPECT_EQ(u4open(too_long.c_str(), 4), -1); });
    EXPECT_NE(err.find("File name too long"), std::string::npos) << err;
}

// No reason where no system call failed: a read that ends early at the end of the file, and
// errors of the engine's own even right after a failed call.
TEST_F(ReasonTest, NoReasonWithoutAFailedCall) {
    // A hundred bytes are fewer than i4open asks for, so the read itself succeeds but comes up
    // short.
    write_file(path("x.ntx"), std::vector<unsigned char>(100, 0));
    DbfBuilder().field("A", 'C', 2).write(path("t.dbf"));
    ASSERT_EQ(d4open("t"), 0);
    std::string err = reported([&] { EXPECT_LT(i4open("x"), 0); });
    EXPECT_EQ(error_state.last_error, 140);
    // Code 140 as for the failed header read in the test above, but the details stop at the name.
    EXPECT_EQ(split_lines(err),
              split_lines(error_screen(140, "Reading from File", {canonical_path("x", ".NTX")})));

    EXPECT_EQ(u4open("MISSING.DBF", 8), -1);  // quiet, and the system's reason is kept
    // The failed open just before left its reason behind; if u4error picked it up, a line would
    // follow BAD.DBF and the comparison would fail.
    err = reported([] { u4error(200, "BAD.DBF"); });
    EXPECT_EQ(split_lines(err),
              split_lines(error_screen(200, "File is not a Database:", {"BAD.DBF"})));
}

}  // namespace
