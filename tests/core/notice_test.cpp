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

}  // namespace
