// The console realisation of the notices: the bytes it writes to standard error on a
// terminal and off one, in the tool's words and in another program's.
#include <string>
#include <vector>

#include "engine_test.h"

namespace {

using NoticeConsoleTest = EngineTest;

struct Step {
    NoticeKind kind;
    const char* subject;
    int64_t done = 0;
    int64_t total = 0;
};

// Words as a program might give them: every status off a terminal too, a lock wait's end as a
// line of its own.
NoticeText everywhere(const Notice& n, bool terminal) {
    switch (n.kind) {
        case NoticeKind::lock_wait:
        case NoticeKind::progress:
            return {NoticeForm::status, std::string("status ") + n.subject};
        case NoticeKind::lock_granted:
            return {NoticeForm::line, std::string("granted ") + n.subject};
        default:
            return u4notice_words(n, terminal);
    }
}

std::string shown(NoticeWords words, bool terminal, const std::vector<Step>& steps) {
    NoticeConsole console{words, {}};
    u4notice_hook(u4notice_console, &console);
    return on_console(terminal, [&] {
        for (const Step& s : steps)
            u4notice(s.kind, s.subject, s.done, s.total);
    });
}

TEST_F(NoticeConsoleTest, StatusLineInPlaceOnATerminalLinesOffOne) {
    using K = NoticeKind;
    struct Case {
        const char* what;
        NoticeWords words;
        std::vector<Step> steps;
        std::string on_terminal;
        std::string off_terminal;
    };
    const Case cases[] = {
        {"a lock wait, in the tool's words",
         u4notice_words,
         {{K::lock_wait, "T.DBF"}, {K::lock_granted, "T.DBF"}},
         "waiting: T.DBF is locked by another program\r\x1b[K",
         "waiting: T.DBF is locked by another program\nwaited: T.DBF is free again\n"},
        {"a wait that fails is erased as well",
         u4notice_words,
         {{K::lock_wait, "T.DBF"}, {K::lock_failed, "T.DBF"}},
         "waiting: T.DBF is locked by another program\r\x1b[K",
         "waiting: T.DBF is locked by another program\n"},
        {"progress rewritten in place when it changes, erased when done",
         u4notice_words,
         {{K::progress, "sorting", 0, 300},
          {K::progress, "sorting", 1, 300},
          {K::progress, "sorting", 150, 300},
          {K::progress, "sorting", 300, 300},
          {K::progress_done, "sorting"}},
         "sorting: 0%\rsorting: 50%\x1b[K\rsorting: 100%\x1b[K\r\x1b[K",
         ""},
        {"progress without a total counts",
         u4notice_words,
         {{K::progress, "packing", 7}, {K::progress_done, "packing"}},
         "packing: 7\r\x1b[K",
         ""},
        {"a warning erases the status line first, and the next status starts afresh",
         u4notice_words,
         {{K::progress, "packing", 1, 4},
          {K::warning, "T.DBF: a half record at the end was dropped"},
          {K::progress, "packing", 2, 4},
          {K::progress_done, "packing"}},
         "packing: 25%\r\x1b[KT.DBF: a half record at the end was dropped\npacking: 50%\r\x1b[K",
         "T.DBF: a half record at the end was dropped\n"},
        {"an end with nothing shown writes nothing",
         u4notice_words,
         {{K::lock_granted, "T.DBF"}, {K::progress_done, "sorting"}},
         "",
         ""},
        {"a status off a terminal is written once, and again after its end",
         everywhere,
         {{K::lock_wait, "T.DBF"},
          {K::lock_wait, "T.DBF"},
          {K::lock_granted, "T.DBF"},
          {K::progress, "sorting", 1, 2},
          {K::progress, "sorting", 2, 2},
          {K::progress_done, "sorting"}},
         "status T.DBF\r\x1b[Kgranted T.DBF\nstatus sorting\r\x1b[K",
         "status T.DBF\ngranted T.DBF\nstatus sorting\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(c.words, true, c.steps), c.on_terminal);
        EXPECT_EQ(shown(c.words, false, c.steps), c.off_terminal);
    }
}

}  // namespace
