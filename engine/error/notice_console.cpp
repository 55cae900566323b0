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

// The characters of UTF-8 text up to byte end (the bytes that begin one).
size_t characters(const std::string& text, size_t end) {
    size_t n = 0;
    for (size_t i = 0; i < end && i < text.size(); ++i)
        n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
}

// The byte where character number n of the text begins (its size past the last).
size_t character_at(const std::string& text, size_t n) {
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (n-- == 0) return i;
    }
    return text.size();
}

// A status line within columns: one that would wrap could not be rewritten in place. Its start
// and its end (the file's name, how far) stay, the middle gives way to "...".
std::string fit(const std::string& text, int columns) {
    const size_t room = columns > 1 ? size_t(columns - 1) : 1;
    const size_t length = characters(text, text.size());
    if (length <= room) return text;
    if (room <= 3) return text.substr(0, character_at(text, room));
    const size_t head = (room - 3) / 3, tail = room - 3 - head;
    return text.substr(0, character_at(text, head)) + "..." +
           text.substr(character_at(text, length - tail));
}

// Whether a phase's progress is to be written now: once the phase has lasted the delay, and
// not again within the interval.
bool progress_due(NoticeConsole& console, const Notice& notice) {
    const int64_t now = os::monotonic_ms();
    if (console.phase != notice.subject) {
        console.phase = notice.subject;
        console.phase_start = now;
        console.progress_shown = now - console.progress_interval;
    }
    if (now - console.phase_start < console.progress_delay) return false;
    if (now - console.progress_shown < console.progress_interval) return false;
    console.progress_shown = now;
    return true;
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
        case NoticeKind::report:
            return {NoticeForm::ends, {}};
        case NoticeKind::warning:
            return {NoticeForm::line, notice.subject};
        case NoticeKind::stopped:
            return {NoticeForm::line, std::string("stopped by ") + notice.subject +
                                          "; the pack is not finished: the next pack of this "
                                          "table finishes it"};
    }
    return {};
}

void u4notice_console(const Notice& notice, void* context) {
    NoticeConsole& console = *static_cast<NoticeConsole*>(context);
    const bool terminal = os::console_is_terminal();
    if (notice.kind == NoticeKind::progress && !progress_due(console, notice)) return;
    if (notice.kind == NoticeKind::progress_done || notice.kind == NoticeKind::report)
        console.phase.clear();
    NoticeText shown = console.words(notice, terminal);
    if (terminal && shown.form == NoticeForm::status)
        shown.text = fit(shown.text, os::console_columns());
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
