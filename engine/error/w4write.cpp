// Output into the selected window: clearing, writing text and numbers with wrapping inside
// the window, and the output position.
#include <cstring>

#include "engine/core/limits.h"
#include "engine/core/number_text.h"
#include "engine/error/error.h"
#include "engine/error/screen.h"
#include "engine/file/file.h"

namespace {

// Writes count characters with the attribute at screen row and column, cut at the end of
// the screen memory.
void put_cells(int32_t row, int32_t column, const char* text, int32_t count, uint8_t attribute) {
    const ScreenGeometry& g = error_state.screen;
    // Each cell takes two bytes, the character and then its attribute: with 160 bytes a row, row 2
    // column 5 starts at byte 330.
    int32_t pos = row * g.row_bytes + column * 2;
    for (int32_t k = 0; k < count; ++k, pos += 2) {
        // Cells before the start of the memory are skipped one by one, so a run that begins too
        // early still shows its later part. Past the end the loop can stop, as positions only
        // grow.
        if (pos < 0) continue;
        if (pos + 2 > g.bytes || g.address == nullptr) return;
        g.address[pos] = static_cast<uint8_t>(text[k]);
        g.address[pos + 1] = attribute;
    }
}

void device_write(int16_t handle, const char* text, int32_t count) {
    if (count > 0) u4write_quiet(handle, text, count);
}

// A device window reaches a position by writing line ends and blanks; a position before the
// current one starts a new page first.
void device_goto(Window* w, int16_t row, int16_t column) {
    // Output already sent cannot be taken back. From row 5 column 10, a move to row 5 column 3
    // sends a form feed, five line ends and three blanks.
    if (row < w->row || (row == w->row && column < w->column)) {
        device_write(w->output_handle, "\f", 1);
        w->row = w->column = 0;
    }
    for (; w->row < row; ++w->row) {
        device_write(w->output_handle, "\r\n", 2);
        w->column = 0;
    }
    for (; w->column < column; ++w->column)
        device_write(w->output_handle, " ", 1);
}

}  // namespace

void w4clear(int16_t row) {
    // A negative row stands for the whole screen: the windows are set up anew and every row is
    // blanked with the normal attribute, whatever window was selected.
    if (row < 0) {
        w4init(kWindowPoolDefault);
        screen::scroll(0, 0, 0, int16_t(error_state.screen.rows - 1),
                       int16_t(error_state.screen.columns - 1), screen::kAttrNormal);
        return;
    }
    Window* w = w4selected();
    if (w == nullptr) return;
    // Scrolling by 0 lines blanks the area. Rows of the window above the given one keep their
    // text, and the position moves to the start of the first blanked row.
    screen::scroll(0, int16_t(w->top + row), w->left, int16_t(w->top + w->height - 1),
                   int16_t(w->left + w->width - 1), static_cast<uint8_t>(w->text_attribute));
    w->row = row;
    w->column = 0;
}

void w4goto(int16_t row, int16_t column) {
    Window* w = w4selected();
    if (w == nullptr || w->width <= 0 || w->height <= 0) return;
    // Columns past the right edge carry into rows: in a window 80 wide, row 3 column 170 becomes
    // row 5 column 10. The row is wrapped after this, because the carry can push it past the
    // bottom.
    if (column >= w->width) {
        row = int16_t(row + column / w->width);
        column = int16_t(column % w->width);
    }
    if (row >= w->height) row = int16_t(row % w->height);
    if (w->output_handle >= 0) {
        device_goto(w, row, column);
        return;
    }
    w->row = row;
    w->column = column;
}

void w4write(int16_t row, int16_t column, const char* text, int16_t count) {
    Window* w = w4selected();
    if (w == nullptr || w->width <= 0 || w->height <= 0) return;
    if (row < 0) row = 0;
    if (column < 0) column = 0;
    // On a device the text goes out in one piece without wrapping, so the column kept here can
    // exceed the window's width. It must advance by what was sent, since device_goto works out its
    // blanks and page starts from it.
    if (w->output_handle >= 0) {
        w4goto(row, column);
        if (count > 0) {
            device_write(w->output_handle, text, count);
            w->column = int16_t(w->column + count);
        }
        return;
    }
    int32_t r = row, c = column;
    if (c >= w->width) {
        r += c / w->width;
        c %= w->width;
    }
    // An empty write only moves the position and never reads the text; the number and repeat
    // functions rely on this for widths and counts below 1.
    if (count <= 0) {
        w4goto(int16_t(r), int16_t(c));
        return;
    }
    int32_t left = count;
    // Each pass fills at most the rest of one row. With width 10, column 7 and 12 characters, the
    // pieces are 3 and 9, and the position ends at column 9 of the next row.
    while (left > 0) {
        int32_t piece = w->width - c;
        if (left < piece) piece = left;
        if (r >= w->height) r %= w->height;
        put_cells(w->top + r, w->left + c, text, piece, static_cast<uint8_t>(w->text_attribute));
        text += piece;
        c += piece;
        left -= piece;
        // A row filled exactly leaves the position at the start of the next one. After the last
        // row, writing goes on at the top of the window; nothing scrolls.
        if (c >= w->width) {
            ++r;
            if (r >= w->height) r %= w->height;
            c = 0;
        }
    }
    w->row = int16_t(r);
    w->column = int16_t(c);
}

void w4write_str(int16_t row, int16_t column, const char* text) {
    size_t length = std::strlen(text);
    if (length <= 32767) {
        w4write(row, column, text, static_cast<int16_t>(length));
        return;
    }
    // A text beyond one count's reach goes out in pieces, each where the last one ended.
    while (length > 0) {
        int16_t piece = static_cast<int16_t>(length < 32767 ? length : 32767);
        w4write(row, column, text, piece);
        text += piece;
        length -= size_t(piece);
        // The end position is read back because w4write may have wrapped. With no window selected
        // both values are 0, and the loop still ends as the length shrinks regardless.
        row = w4row();
        column = w4col();
    }
}

namespace {

// Writes value right-aligned in width characters, built in a field of field_size.
template <size_t field_size>
void write_number(int16_t row, int16_t column, int32_t value, int16_t width) {
    char field[field_size];
    // The cap keeps c3ltoa inside the field, so a wider request is written in field_size
    // characters. A width below 1 leaves the field unfilled, which is harmless because w4write
    // then gets a count of 0.
    if (width > int16_t(field_size)) width = int16_t(field_size);
    if (width < 1) width = 0;
    if (width > 0) c3ltoa(value, field, width);
    w4write(row, column, field, width);
}

}  // namespace

void w4write_int(int16_t row, int16_t column, int16_t value, int16_t width) {
    write_number<kIntFieldSize>(row, column, value, width);
}

void w4write_long(int16_t row, int16_t column, int32_t value, int16_t width) {
    write_number<kLongFieldSize>(row, column, value, width);
}

void w4write_double(int16_t row, int16_t column, double value, int16_t width, int16_t decimals) {
    if (width > kNumberWidthMax) width = kNumberWidthMax;
    // Without any width there is no number to show, but the position still moves to row and
    // column.
    if (width < 1) {
        w4write(row, column, "", 0);
        return;
    }
    char text[kNumberWidthMax + 1];
    w4write(row, column, c3dtoa_into(value, text, width, decimals), width);
}

void w4write_here(const char* text) {
    w4write_str(w4row(), w4col(), text);
}

void w4write_centre(int16_t row, const char* text) {
    Window* w = w4selected();
    if (w == nullptr) return;
    int16_t length = static_cast<int16_t>(std::strlen(text));
    // Ten characters in a window 80 wide start at column 35. A text wider than the window gives a
    // negative column, which w4write takes as 0 before wrapping the text.
    w4write(row, int16_t((w->width - length) / 2), text, length);
}

void w4write_att(int16_t row, int16_t column, const char* text, int16_t count, int32_t attribute) {
    Window* w = w4selected();
    if (w == nullptr) return;
    int32_t text_attribute = w->text_attribute;
    // w4write takes its attribute from the window, so the given one is lent to it for this call
    // and the old one put back, leaving later writes unchanged.
    w->text_attribute = attribute;
    w4write(row, column, text, count);
    w4selected()->text_attribute = text_attribute;
}

void w4repeat(int16_t row, int16_t column, char character, int16_t count) {
    char run[kRepeatRun];
    std::memset(run, static_cast<unsigned char>(character), sizeof run);
    if (count <= 0) {
        w4write(row, column, run, 0);
        return;
    }
    while (count > 0) {
        // The run is filled once and sent as often as needed; each further piece starts where the
        // last one ended, so long repeats wrap as one text would.
        int16_t piece = count < kRepeatRun ? count : kRepeatRun;
        w4write(row, column, run, piece);
        row = w4row();
        column = w4col();
        count = int16_t(count - piece);
    }
}

// The eight characters of f are top, bottom, left and right edge, then the corners top left, top
// right, bottom left and bottom right. Both corner positions belong to the frame and count from
// the window's origin.
void w4frame(const char* f, int16_t r0, int16_t c0, int16_t r1, int16_t c1) {
    if (f == nullptr) return;
    for (int16_t c = int16_t(c0 + 1); c < c1; ++c) {
        w4write(r0, c, &f[0], 1);
        w4write(r1, c, &f[1], 1);
    }
    for (int16_t r = int16_t(r0 + 1); r < r1; ++r) {
        w4write(r, c0, &f[2], 1);
        w4write(r, c1, &f[3], 1);
    }
    // The edge loops leave out the corners. The bottom right one comes last, so the position ends
    // just after it.
    w4write(r0, c0, &f[4], 1);
    w4write(r0, c1, &f[5], 1);
    w4write(r1, c0, &f[6], 1);
    w4write(r1, c1, &f[7], 1);
}

void w4scroll(int16_t lines) {
    Window* w = w4selected();
    // Zero lines must return here, because screen::scroll takes 0 as an order to blank the area.
    // The next line uses that on purpose: 12 lines in a window 10 high would leave no old text.
    if (w == nullptr || lines == 0) return;
    if (lines >= w->height || -lines >= w->height) lines = 0;  // blanks the whole area
    screen::scroll(lines, w->top, w->left, int16_t(w->top + w->height - 1),
                   int16_t(w->left + w->width - 1), static_cast<uint8_t>(w->text_attribute));
}

// Unlike w4goto, this stores the position as given, without wrapping it and without sending
// anything to a device.
void w4position(int16_t row, int16_t column) {
    Window* w = w4selected();
    if (w == nullptr) return;
    w->row = row;
    w->column = column;
}

int16_t w4row() {
    Window* w = w4selected();
    return w == nullptr ? 0 : w->row;
}

int16_t w4col() {
    Window* w = w4selected();
    return w == nullptr ? 0 : w->column;
}
