// The progress of a long phase, counted by its loop and told through the notice hook a few
// hundred times at most.
#include <algorithm>
#include <utility>

#include "engine/core/core.h"

namespace {

// Without a total, a notice every so many items.
constexpr int64_t kUnknownTotalStep = 65536;

}  // namespace

void u4progress_begin(U4Progress& progress, std::string subject, int64_t total) {
    u4progress_end(progress);
    progress.subject = std::move(subject);
    progress.total = total;
    progress.step = total > 0 ? std::max<int64_t>(1, total / kProgressSteps) : kUnknownTotalStep;
    progress.next = INT64_MAX;
    if (core_state.notice_hook == nullptr) return;
    progress.told = true;
    progress.next = progress.step;
    u4notice(NoticeKind::progress, progress.subject.c_str(), 0, total);
}

void u4progress_tell(U4Progress& progress, int64_t done) {
    u4notice(NoticeKind::progress, progress.subject.c_str(), done, progress.total);
    progress.next = done + progress.step;
}

void u4progress_total(U4Progress& progress, int64_t total) {
    progress.total = total;
    progress.step = total > 0 ? std::max<int64_t>(1, total / kProgressSteps) : kUnknownTotalStep;
    if (progress.told) progress.next = progress.step;
}

void u4progress_end(U4Progress& progress) {
    if (progress.told) u4notice(NoticeKind::progress_done, progress.subject.c_str());
    progress.told = false;
    progress.next = INT64_MAX;
}

U4Progress::~U4Progress() {
    u4progress_end(*this);
}
