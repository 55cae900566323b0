// dbcrunch <database> <index>: packs a table, rebuilds its index and closes it.
#include <string_view>

#include "engine/engine.h"

namespace {

constexpr const char* kCredits = "Courtesy of Quillmoor (555) 014-2967\n";

}  // namespace

int main(int argc, char** argv) {
    // The one option: alone, before the engine starts, so that it touches nothing.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        os::stdout_write("dbcrunch " DBCRUNCH_VERSION "\n");
        os::exit(0);
    }
    // Lock waits and other notices go to standard error, in the tool's own words.
    static NoticeConsole console;
    u4notice_hook(u4notice_console, &console);
    d4init();
    if (argc < 3) {
        os::stdout_write("USAGE: DBCRUNCH <database> <index>\n");
        os::stdout_write("Extended Functions such as DESCEND are not supported\n");
        os::stdout_write(kCredits);
        os::exit(255);
    }
    if (d4open_excl(argv[1]) != 0) {
        os::stdout_write(" DATABASE NOT FOUND\n");
        os::exit(255);
    }

    // The index belongs to the table just opened; a failed open leaves the table file as it was.
    int16_t index = i4open(argv[2]);
    if (index != 0) {
        os::stdout_write(" INDEX NOT FOUND\n");
        os::exit(255);
    }
    i4select(index);

    // Success is claimed only when the pack and the close both succeeded.
    int16_t packed = d4pack();
    int16_t closed = d4close_all();
    if (packed != 0 || closed != 0) {
        os::stdout_write(" PACK FAILED\n");
        os::exit(1);
    }
    os::stdout_write("Pack Complete\n");
    os::stdout_write(kCredits);
    os::exit(0);
}
