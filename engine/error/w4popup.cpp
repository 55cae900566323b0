// The pop-up message box: a framed window centred on the screen, shown until a key.
#include <algorithm>
#include <cstring>

#include "engine/error/error.h"

int16_t w4popup_list(const char* title, std::span<const char* const> lines) {
    if (title == nullptr) return -1;
    const char* only[] = {title};
    size_t count = 0;
    while (count < lines.size() && lines[count] != nullptr)
        ++count;
    lines = lines.first(count);
    if (lines.empty()) {  // the title alone is shown as the only line, under an empty title
        lines = only;
        title = "";
    }
    int16_t widest = static_cast<int16_t>(std::strlen(title));
    for (const char* line : lines)
        widest = std::max(widest, static_cast<int16_t>(std::strlen(line)));
    int16_t n = static_cast<int16_t>(lines.size());

    int16_t previous = w4select(-1);
    const ScreenGeometry& g = error_state.screen;
    int16_t r0 = int16_t((g.rows - n - 4) / 2);
    int16_t c0 = int16_t((g.columns - widest - 5) / 2);
    int16_t box = w4define(r0, c0, int16_t(r0 + n + 3), int16_t(c0 + widest + 5));
    if (box < 0) return -1;
    w4border(w4default_frame, 7);
    w4title(0, -1, title, 15);
    w4buffer_save_under();
    w4cursor(-1, -1);
    w4activate(box);
    for (int16_t k = 0; k < n; ++k)
        w4write_str(int16_t(1 + k), 2, lines[size_t(k)]);
    int16_t key = u4getkey();
    w4deactivate(box);
    w4close(box);
    w4select(previous);
    return key;
}
