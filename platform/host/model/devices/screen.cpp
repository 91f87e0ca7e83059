/*
 * Keeps the text screen as one global grid of cells plus a cursor, which all the functions here
 * share. Teletype output pulls the cursor inside the grid before using it, while a cell write does
 * nothing when the cursor is outside. Both a line feed and a wrap after the last column go through
 * line_feed, which alone decides whether to scroll.
 */
#include "devices/screen.h"

#include <algorithm>
#include <cstring>

namespace vantor::pc {

// Zero-filled at start-up, which is not yet a blank mode 3 screen; screen_reset makes it one.
TextScreen screen;

namespace {

constexpr uint8_t BLANK = ' ';
constexpr uint8_t BEL = 0x07;
constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;

void fill(uint8_t attribute) {
    for (auto& row : screen.cells) {
        for (auto& cell : row) cell = ScreenCell{BLANK, attribute};
    }
}

// Moves everything up one row; the new bottom row is blank in `attribute`.
void scroll_up(uint8_t attribute) {
    // Source and destination overlap, hence memmove rather than memcpy. The rows lie one after
    // another in the array, so a single move shifts 24 of them.
    std::memmove(&screen.cells[0][0], &screen.cells[1][0],
                 sizeof(ScreenCell) * SCREEN_COLUMNS * (SCREEN_ROWS - 1));
    for (auto& cell : screen.cells[SCREEN_ROWS - 1]) cell = ScreenCell{BLANK, attribute};
}

// The attribute of the cell under the cursor (the default one when the
// cursor is off the screen).
uint8_t attribute_at_cursor() {
    if (!screen_cursor_on_screen()) return SCREEN_DEFAULT_ATTRIBUTE;
    return screen.cells[screen.cursor_row][screen.cursor_column].attribute;
}

// One row down; from the bottom row the screen scrolls instead.
bool line_feed() {
    if (screen.cursor_row + 1 < SCREEN_ROWS) {
        ++screen.cursor_row;
        return false;
    }
    // The attribute is read before the rows move; afterwards the cell under the cursor would hold
    // something else.
    scroll_up(attribute_at_cursor());
    screen.cursor_row = SCREEN_ROWS - 1;
    return true;
}

}  // namespace

void screen_reset() {
    screen_set_mode();
}

void screen_set_mode() {
    screen.mode = SCREEN_TEXT_MODE;
    fill(SCREEN_DEFAULT_ATTRIBUTE);
    screen.cursor_column = 0;
    screen.cursor_row = 0;
    screen.cursor_start = SCREEN_CURSOR_START;
    screen.cursor_end = SCREEN_CURSOR_END;
}

TeletypeStep screen_teletype(uint8_t code) {
    TeletypeStep step{};
    // Teletype output starts from a cursor inside the screen, as the BIOS
    // keeps its own position within the page.
    screen.cursor_column = std::min<uint8_t>(screen.cursor_column, SCREEN_COLUMNS - 1);
    screen.cursor_row = std::min<uint8_t>(screen.cursor_row, SCREEN_ROWS - 1);
    switch (code) {
    case BEL:
        return step;
    case BS:
        if (screen.cursor_column > 0) --screen.cursor_column;
        return step;
    case LF:
        step.scrolled = line_feed();
        return step;
    case CR:
        screen.cursor_column = 0;
        return step;
    default:
        break;
    }
    screen.cells[screen.cursor_row][screen.cursor_column].character = code;
    step.wrote_cell = true;
    // At column 78 the cursor just moves to 79. At column 79 it wraps, and on row 24 that also
    // scrolls, so the step then has all three flags set.
    if (screen.cursor_column + 1 < SCREEN_COLUMNS) {
        ++screen.cursor_column;
        return step;
    }
    screen.cursor_column = 0;
    step.wrapped = true;
    step.scrolled = line_feed();
    return step;
}

void screen_write_cell(uint8_t character, uint8_t attribute) {
    if (!screen_cursor_on_screen()) return;
    screen.cells[screen.cursor_row][screen.cursor_column] = ScreenCell{character, attribute};
}

// Unlike screen_set_mode, this leaves the mode and the cursor's shape as they are.
void screen_clear(uint8_t attribute) {
    fill(attribute);
    screen.cursor_column = 0;
    screen.cursor_row = 0;
}

void screen_set_cursor(uint8_t column, uint8_t row) {
    // Stored unchecked, so code that indexes the cells by the cursor must first test or clamp it.
    screen.cursor_column = column;
    screen.cursor_row = row;
}

bool screen_cursor_on_screen() {
    return screen.cursor_column < SCREEN_COLUMNS && screen.cursor_row < SCREEN_ROWS;
}

void screen_set_cursor_lines(uint8_t start, uint8_t end) {
    screen.cursor_start = start;
    screen.cursor_end = end;
}

bool screen_cursor_visible() {
    if (screen.cursor_start & SCREEN_CURSOR_OFF) return false;
    return (screen.cursor_start & 0x1F) <= (screen.cursor_end & 0x1F);
}

std::string screen_row_text(uint8_t row) {
    std::string text;
    if (row >= SCREEN_ROWS) return text;
    for (const auto& cell : screen.cells[row]) text += static_cast<char>(cell.character);
    return text;
}

}  // namespace vantor::pc
