// The notice hook: silent until a program sets it, then every notice reaches it with its
// context, and the engine's reset makes it silent again.
#include <string>
#include <vector>

#include "engine_test.h"

namespace {

using NoticeTest = EngineTest;

struct Heard {
    std::vector<std::string> lines;
};

void hear(const Notice& n, void* context) {
    static_cast<Heard*>(context)->lines.push_back(std::to_string(int(n.kind)) + " " + n.subject +
                                                  " " + std::to_string(n.done) + "/" +
                                                  std::to_string(n.total));
}

TEST_F(NoticeTest, TheHookHearsEveryNoticeUntilTheReset) {
    EXPECT_EQ(core_state.notice_hook, nullptr);
    u4notice(NoticeKind::warning, "nobody hears this");  // no hook: nothing happens

    Heard heard;
    u4notice_hook(hear, &heard);
    u4notice(NoticeKind::progress, "sorting", 5, 10);
    u4notice(NoticeKind::lock_wait, nullptr);  // a missing subject reaches the hook as ""
    u4notice(NoticeKind::warning, "a remark");
    EXPECT_EQ(heard.lines,
              (std::vector<std::string>{"3 sorting 5/10", "0  0/0", "5 a remark 0/0"}));

    engine_reset();
    u4notice(NoticeKind::warning, "after the reset");
    EXPECT_EQ(heard.lines.size(), 3u);
    EXPECT_EQ(core_state.notice_hook, nullptr);
}

// A phase's meter: its start, a notice for each step of the total the count passes (a few
// hundred at most, however the count goes), and its end, also when it goes out of scope.
TEST_F(NoticeTest, AProgressMeterTellsItsStartStepsAndEnd) {
    struct Count {
        int starts = 0, steps = 0, ends = 0;
        int64_t last_done = -1, last_total = -1;
        bool in_order = true;
    } count;
    u4notice_hook(
        [](const Notice& n, void* context) {
            Count& c = *static_cast<Count*>(context);
            if (n.kind == NoticeKind::progress_done) ++c.ends;
            if (n.kind != NoticeKind::progress) return;
            if (n.done == 0) ++c.starts;
            if (n.done > 0) ++c.steps;
            c.in_order = c.in_order && n.done > c.last_done;
            c.last_done = n.done;
            c.last_total = n.total;
        },
        &count);
    struct Case {
        const char* what;
        int64_t total;
        int64_t by;  // the count goes up so
        int min_steps, max_steps;
    };
    const Case cases[] = {
        {"a record at a time", 1000000, 1, 250, 256},
        {"a chunk at a time", 1000000, 5000, 199, 200},
        {"fewer items than steps", 10, 1, 10, 10},
        {"no total", 0, 1000, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        count = Count{};
        {
            U4Progress progress;
            u4progress_begin(progress, "phase", c.total);
            const int64_t end = c.total > 0 ? c.total : 200000;
            for (int64_t done = c.by; done <= end; done += c.by)
                u4progress(progress, done);
        }
        EXPECT_EQ(count.starts, 1);
        EXPECT_GE(count.steps, c.min_steps);
        EXPECT_LE(count.steps, c.max_steps);
        EXPECT_TRUE(count.in_order);
        EXPECT_EQ(count.last_total, c.total);
        EXPECT_EQ(count.ends, 1);  // the meter's end went with its scope
    }
    // A total learnt later counts from then on; an end that was told is not told again.
    count = Count{};
    U4Progress progress;
    u4progress_begin(progress, "phase", 0);
    u4progress_total(progress, 100);
    for (int64_t done = 1; done <= 100; ++done)
        u4progress(progress, done);
    EXPECT_EQ(count.steps, 100);
    EXPECT_EQ(count.last_total, 100);
    u4progress_end(progress);
    u4progress_end(progress);
    EXPECT_EQ(count.ends, 1);

    // Without a hook nothing is told, and the count never passes a step.
    u4notice_hook(nullptr, nullptr);
    U4Progress quiet;
    u4progress_begin(quiet, "phase", 1000);
    EXPECT_EQ(quiet.next, INT64_MAX);
}

}  // namespace
