// Why a table cannot be opened, as the user sees it: the error screen ends with the system's
// reason, so a missing file, a folder and a refused permission no longer look alike.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "engine_test.h"
#include "run_process.h"

namespace {

using OpenReasonTest = EngineTest;

const char* const kSetpriv = "/usr/bin/setpriv";

// Runs the tool as a user without special rights: as root the permission bits would not
// refuse anything, so the tool then runs as the user nobody.
ProcessResult run_unprivileged(const std::vector<std::string>& args, const std::string& cwd) {
    if (geteuid() != 0) return run_dbcrunch(args, cwd);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    DBCRUNCH_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return run_process(kSetpriv, all, cwd);
}

TEST_F(OpenReasonTest, EachCauseShowsItsReason) {
    struct Case {
        const char* what;
        enum { none, folder, file } kind;  // what stands under the table's name
        mode_t mode;                       // of the file
        const char* reason;
    };
    const Case cases[] = {
        {"missing", Case::none, 0, "No such file or directory"},
        {"a folder", Case::folder, 0, "Is a directory"},
        {"no permission at all", Case::file, 0000, "Permission denied"},
        {"read-only file", Case::file, 0444, "Permission denied"},
    };
    const bool unprivileged = geteuid() != 0 || ::access(kSetpriv, X_OK) == 0;
    if (!unprivileged)
        std::cout << "[ SKIPPED  ] permission rows: root without " << kSetpriv << "\n";
    ::chmod(dir_.c_str(), 0777);  // the unprivileged tool works in the folder
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("table.dbf"));
        bool permission_row = c.kind == Case::file;
        if (permission_row && !unprivileged) continue;
        if (c.kind == Case::folder) std::filesystem::create_directory(path("table.dbf"));
        if (permission_row) {
            DbfBuilder().field("A", 'C', 2).row({"x"}, '*').write(path("table.dbf"));
            ::chmod(path("table.dbf").c_str(), c.mode);
        }
        std::vector<unsigned char> before;
        if (permission_row) before = read_file(path("table.dbf"));
        ProcessResult r = permission_row ? run_unprivileged({"table", "x"}, dir_)
                                         : run_dbcrunch({"table", "x"}, dir_);
        EXPECT_EQ(r.err, error_screen(120, "Opening File", {"TABLE.DBF", c.reason}));
        EXPECT_EQ(r.out, " DATABASE NOT FOUND\n");
        EXPECT_EQ(r.status, 255);
        if (permission_row) {
            EXPECT_EQ(read_file(path("table.dbf")), before);  // untouched
        }
    }
}

}  // namespace
