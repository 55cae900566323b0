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

// What the console writes for the steps; progress is shown at once here (the delay and the
// interval have a test of their own).
std::string shown(NoticeWords words, bool terminal, const std::vector<Step>& steps) {
    NoticeConsole console{words, {}};
    console.progress_delay = 0;
    console.progress_interval = 0;
    u4notice_hook(u4notice_console, &console);
    return on_console(terminal, [&] {
        for (const Step& s : steps)
            u4notice(s.kind, s.subject, s.done, s.total);
    });
}

// The status line that a progress notice at half its phase gives on a terminal, at once.
std::string shown_plain(const std::string& subject) {
    std::string out = shown(u4notice_words, true, {{NoticeKind::progress, subject.c_str(), 1, 2}});
    return out;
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

// A phase's progress in the tool's console: nothing until the phase has lasted a second, then
// at most four rewrites a second; each phase has its own second; an error report erases it.
TEST_F(NoticeConsoleTest, ProgressShowsOnceAPhaseHasLastedASecond) {
    using K = NoticeKind;
    struct Timed {
        int64_t at;  // milliseconds
        NoticeKind kind;
        const char* subject;
        int64_t done = 0;
        int64_t total = 0;
    };
    struct Case {
        const char* what;
        std::vector<Timed> steps;
        std::string on_terminal;
    };
    const Case cases[] = {
        {"a phase shorter than a second",
         {{0, K::progress, "p", 0, 100},
          {400, K::progress, "p", 50, 100},
          {990, K::progress, "p", 100, 100},
          {995, K::progress_done, "p"}},
         ""},
        {"a longer phase, rewritten at most every quarter of a second",
         {{0, K::progress, "p", 0, 100},
          {500, K::progress, "p", 10, 100},
          {1000, K::progress, "p", 20, 100},
          {1100, K::progress, "p", 30, 100},
          {1250, K::progress, "p", 40, 100},
          {1300, K::progress, "p", 50, 100},
          {1600, K::progress, "p", 60, 100},
          {1700, K::progress_done, "p"}},
         "p: 20%\rp: 40%\x1b[K\rp: 60%\x1b[K\r\x1b[K"},
        {"each phase has its second of its own",
         {{0, K::progress, "a", 0, 10},
          {900, K::progress_done, "a"},
          {950, K::progress, "b", 0, 10},
          {1500, K::progress, "b", 5, 10},
          {2000, K::progress, "b", 8, 10},
          {2100, K::progress_done, "b"}},
         "b: 80%\r\x1b[K"},
        {"an error report takes the line away first",
         {{0, K::progress, "p", 0, 10},
          {1200, K::progress, "p", 3, 10},
          {1300, K::report, ""},
          {1400, K::progress_done, "p"}},
         "p: 30%\r\x1b[K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool terminal : {true, false}) {
            NoticeConsole console;  // as the tool installs it
            u4notice_hook(u4notice_console, &console);
            std::string shown = on_console(terminal, [&] {
                for (const Timed& t : c.steps) {
                    os::set_monotonic_ms(t.at);
                    u4notice(t.kind, t.subject, t.done, t.total);
                }
            });
            EXPECT_EQ(shown, terminal ? c.on_terminal : "");
        }
    }
    os::set_monotonic_ms(-1);
}

// A status line longer than the terminal is wide would wrap, and could not be rewritten in
// place: its middle gives way, its start and end (the name, how far) stay.
TEST_F(NoticeConsoleTest, AStatusLineFitsTheTerminal) {
    const std::string subject = "writing the index " + std::string(150, 'x') + "/CUST.NTX";
    std::string shown = shown_plain(subject);
    ASSERT_EQ(shown.size(), 79u) << shown;  // the terminal is 80 columns wide
    EXPECT_EQ(shown.substr(0, 25), subject.substr(0, 25));
    EXPECT_EQ(shown.substr(25, 3), "...");
    EXPECT_EQ(shown.substr(shown.size() - 14), "/CUST.NTX: 50%");
    // Characters, not bytes, count: a name in UTF-8 is cut between its characters.
    const std::string wide = "writing the index " + std::string(60, 'a') + "\xC3\xA9\xC3\xA9" +
                             std::string(60, 'b') + ".NTX";
    shown = shown_plain(wide);
    size_t columns = 0;
    for (unsigned char ch : shown)
        columns += (ch & 0xC0) != 0x80;
    EXPECT_EQ(columns, 79u) << shown;
}

}  // namespace
