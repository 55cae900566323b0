// The notice hook: the program names who hears of lock waits, progress and warnings.
#include "engine/core/core.h"

void u4notice_hook(NoticeHook hook, void* context) {
    core_state.notice_hook = hook;
    core_state.notice_context = context;
}

void u4notice(NoticeKind kind, const char* subject, int64_t done, int64_t total) {
    if (core_state.notice_hook == nullptr) return;
    const Notice notice{kind, subject == nullptr ? "" : subject, done, total};
    core_state.notice_hook(notice, core_state.notice_context);
}
