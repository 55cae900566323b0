// Notices on the console: one status line on standard error, kept in place on a terminal, and
// lines of their own; in the words of the program that installed it.
#include <string>

#include "engine/error/error.h"
#include "engine/file/platform.h"

namespace {

// Ends the status line: on a terminal the cursor goes back and the line is cleared.
void end_status(NoticeConsole& console, bool terminal) {
    if (terminal && !console.status.empty()) os::console_write("\r\x1b[K", 4);
    console.status.clear();
}

void write_line(const std::string& text) {
    const std::string line = text + "\n";
    os::console_write(line.data(), line.size());
}

}  // namespace

NoticeText u4notice_words(const Notice& notice, bool terminal) {
    switch (notice.kind) {
        case NoticeKind::lock_wait:
            // Off a terminal too, so that a job that waits says why in its log.
            return {NoticeForm::status,
                    std::string("waiting: ") + notice.subject + " is locked by another program"};
        case NoticeKind::lock_granted:
            return {NoticeForm::ends, std::string("waited: ") + notice.subject + " is free again"};
        case NoticeKind::progress: {
            if (!terminal) return {};
            std::string text = std::string(notice.subject) + ": ";
            if (notice.total <= 0) return {NoticeForm::status, text + std::to_string(notice.done)};
            int64_t percent = notice.done <= 0 ? 0 : notice.done * 100 / notice.total;
            if (percent > 100 || notice.done > notice.total) percent = 100;
            return {NoticeForm::status, text + std::to_string(percent) + "%"};
        }
        case NoticeKind::lock_failed:
        case NoticeKind::progress_done:
            return {NoticeForm::ends, {}};
        case NoticeKind::warning:
            return {NoticeForm::line, notice.subject};
    }
    return {};
}

void u4notice_console(const Notice& notice, void* context) {
    NoticeConsole& console = *static_cast<NoticeConsole*>(context);
    const bool terminal = os::console_is_terminal();
    NoticeText shown = console.words(notice, terminal);
    switch (shown.form) {
        case NoticeForm::none:
            return;
        case NoticeForm::ends: {
            const bool shown_before = !console.status.empty();
            end_status(console, terminal);
            if (!terminal && shown_before && !shown.text.empty()) write_line(shown.text);
            return;
        }
        case NoticeForm::line:
            end_status(console, terminal);
            write_line(shown.text);
            return;
        case NoticeForm::status:
            if (shown.text.empty() || shown.text == console.status) return;
            if (!terminal) {
                write_line(shown.text);
            } else if (console.status.empty()) {
                os::console_write(shown.text.data(), shown.text.size());
            } else {
                // Over the line shown: from its start, and cleared behind a shorter text.
                const std::string line = "\r" + shown.text + "\x1b[K";
                os::console_write(line.data(), line.size());
            }
            console.status = std::move(shown.text);
            return;
    }
}
