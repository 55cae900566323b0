// dbcrunch <database> <index> [<index> ...]: packs a table, rebuilds its indexes and closes it.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace {

constexpr const char* kCredits = "Courtesy of Quillmoor (555) 014-2967\n";

// The tool's words for a pack that a signal stopped; every other notice in the engine's.
NoticeText notice_words(const Notice& notice, bool terminal) {
    if (notice.kind != NoticeKind::stopped) return u4notice_words(notice, terminal);
    return {NoticeForm::line, std::string("dbcrunch: stopped by ") + notice.subject +
                                  "; the pack is not finished: the next run of dbcrunch on this "
                                  "table finishes it"};
}

// DBCRUNCH_SORT_MEMORY, a number of megabytes: the most memory the rebuild's sort takes from
// the system; below what the sort needs in memory it spills to a spool file.
void take_sort_memory() {
    const char* text = std::getenv("DBCRUNCH_SORT_MEMORY");
    if (text == nullptr) return;
    constexpr int64_t kMostMegabytes = int64_t{1} << 30;
    int64_t megabytes = 0;
    bool number = *text != '\0';
    for (const char* c = text; number && *c != '\0'; ++c) {
        number = *c >= '0' && *c <= '9' && megabytes < kMostMegabytes;
        megabytes = megabytes * 10 + (*c - '0');
    }
    if (!number) {
        const std::string warning =
            std::string("warning: DBCRUNCH_SORT_MEMORY=") + text +
            " is not a number of megabytes: the sort takes its usual memory";
        u4notice(NoticeKind::warning, warning.c_str());
        return;
    }
    i4sort_memory(megabytes << 20);
}

}  // namespace

int main(int argc, char** argv) {
    // The one option: alone, before the engine starts, so that it touches nothing.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        os::stdout_write("dbcrunch " DBCRUNCH_VERSION "\n");
        os::exit(0);
    }
    // Lock waits and other notices go to standard error, in the tool's own words.
    static NoticeConsole console{notice_words, {}};
    u4notice_hook(u4notice_console, &console);
    d4init();
    take_sort_memory();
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

    // Every index named belongs to the table just opened, and is opened (its key compiled and
    // tried) before anything moves: a failed open leaves the table file as it was. The pack
    // rebuilds every open index of the table; one named twice is one index, rebuilt once.
    std::vector<int16_t> indexes;
    for (int k = 2; k < argc; ++k) {
        const int16_t index = i4open(argv[k]);
        if (index < 0) {
            os::stdout_write(" INDEX NOT FOUND\n");
            os::exit(255);
        }
        bool again = false;
        for (int16_t seen : indexes)
            again = again || seen == index;
        if (!again) {
            indexes.push_back(index);
            continue;
        }
        const std::string text = std::string("warning: ") + argv[k] + " names " + i4name(index) +
                                 " again: it is rebuilt once";
        u4notice(NoticeKind::warning, text.c_str());
    }
    i4select(indexes.front());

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
