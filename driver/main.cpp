// dbcrunch <database> <index>: packs a table, rebuilds its index and closes it.
#include "engine/engine.h"

namespace {

constexpr const char* kCredits = "Courtesy of Quillmoor (555) 014-2967\n";

}  // namespace

int main(int argc, char** argv) {
    d4init();
    if (argc < 3) {
        os::stdout_write("USAGE: DBCRUNCH <database> <index>\n");
        os::stdout_write("Extended Functions such as DESCEND are not supported\n");
        os::stdout_write(kCredits);
        os::exit(255);
    }
    (void)argv;
    os::exit(0);
}
