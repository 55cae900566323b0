// Shared support of the window and reporter tests: a started engine, and the screen as text.
#pragma once

#include <string>
#include <vector>

#include "engine/error/screen.h"
#include "engine_test.h"

class ScreenTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(d4init(), 0);
    }
};

// A screen row without its trailing blanks.
inline std::string trimmed(std::string row) {
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}
inline std::string row(int r) {
    return trimmed(screen::row_text(r));
}
inline std::string shown_row(int r) {
    return trimmed(screen::last_shown().row_text(r));
}

// Fills the whole screen with one character and attribute, so that a test sees what changes.
inline void fill_screen(char c, uint8_t attribute) {
    uint8_t* cells = screen::memory();
    for (int k = 0; k < screen::kRows * screen::kColumns; ++k) {
        cells[2 * k] = static_cast<uint8_t>(c);
        cells[2 * k + 1] = attribute;
    }
}

// Counts the cells whose character or attribute differs from the given pair.
inline int cells_not(char c, uint8_t attribute) {
    int n = 0;
    for (int r = 0; r < screen::kRows; ++r)
        for (int col = 0; col < screen::kColumns; ++col)
            n += screen::character(r, col) != static_cast<uint8_t>(c) ||
                 screen::attribute(r, col) != attribute;
    return n;
}

// Twenty-five rows of 80 blanks, on which a test lays the texts it expects.
struct ExpectedScreen {
    std::vector<std::string> rows = std::vector<std::string>(25, std::string(80, ' '));
    void put(int r, int c, const std::string& text) {
        rows[size_t(r)].replace(size_t(c), text.size(), text);
    }
    std::string row(int r) const { return trimmed(rows[size_t(r)]); }
};
