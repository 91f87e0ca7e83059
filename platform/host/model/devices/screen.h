// The PC's 80x25 colour text screen (video mode 3), as the BIOS video
// services and the DOS console see it.
//
// Each cell holds a code page 437 character and an attribute byte: bits 0-3
// the foreground colour, 4-6 the background, 7 blink.  The hardware cursor
// has a position and a shape given as the first and last scan line of the
// eight in a character cell; bit 5 of the first line switches it off.
//
// The operations mirror the BIOS video services the program relies on:
// teletype output (what DOS uses to show standard output on the console),
// writing a character and attribute at the cursor without moving it,
// clearing the screen by scrolling the whole window, setting the cursor,
// and setting the text mode again.  The screen only holds state; drawing it
// on a real terminal is terminal.h's business.
#ifndef VANTOR_HOST_SCREEN_H
#define VANTOR_HOST_SCREEN_H

#include <cstdint>
#include <string>

namespace vantor::pc {

constexpr uint8_t SCREEN_COLUMNS = 80;
constexpr uint8_t SCREEN_ROWS = 25;
constexpr uint8_t SCREEN_TEXT_MODE = 3;          // 80x25, 16 colours
constexpr uint8_t SCREEN_DEFAULT_ATTRIBUTE = 0x07;  // light grey on black
// The cursor the BIOS sets with mode 3: an underline on scan lines 6 and 7.
constexpr uint8_t SCREEN_CURSOR_START = 6;
constexpr uint8_t SCREEN_CURSOR_END = 7;
constexpr uint8_t SCREEN_CURSOR_OFF = 0x20;      // in the start line

struct ScreenCell {
    uint8_t character;
    uint8_t attribute;
    bool operator==(const ScreenCell&) const = default;
};

struct TextScreen {
    ScreenCell cells[SCREEN_ROWS][SCREEN_COLUMNS];
    uint8_t mode;
    uint8_t cursor_column;  // 0 to 79
    uint8_t cursor_row;     // 0 to 24
    uint8_t cursor_start;   // scan lines; see SCREEN_CURSOR_OFF
    uint8_t cursor_end;
};

// The one screen of the machine.
extern TextScreen screen;

// Power-on state: mode 3, every cell a blank in light grey on black, the
// cursor at the top left with the mode's underline shape.
void screen_reset();

// INT 10h function 00h with mode 3: clears the screen in light grey on
// black, homes the cursor and gives it the mode's shape again.
void screen_set_mode();

// What one teletype step did, so that a mirror of the screen can follow.
struct TeletypeStep {
    bool wrote_cell;  // a character went into the cell where the cursor was
    bool wrapped;     // the cursor went past the last column to the next row
    bool scrolled;    // the screen moved up one row
};

// INT 10h function 0Eh: BEL rings (no change), BS moves one column left
// (not past column 0), LF moves one row down, CR to column 0, and any other
// code is drawn at the cursor, keeping the cell's attribute, and the cursor
// moves on, to the next row after column 79.  Moving down from row 24
// scrolls the screen up; the new bottom row is blank in the attribute of the
// cell the cursor was in.
TeletypeStep screen_teletype(uint8_t code);

// INT 10h function 09h with a count of 1: the cell at the cursor gets the
// character and attribute; the cursor stays.  Nothing is written while the
// cursor is outside the screen.
void screen_write_cell(uint8_t character, uint8_t attribute);

// INT 10h function 06h over the whole screen: every cell blank in
// `attribute`.  Then the cursor goes to the top left.
void screen_clear(uint8_t attribute);

// INT 10h function 02h.  The BIOS takes any position; one outside the
// screen hides the cursor there and writes at it go nowhere.
void screen_set_cursor(uint8_t column, uint8_t row);
bool screen_cursor_on_screen();

// INT 10h function 01h.
void screen_set_cursor_lines(uint8_t start, uint8_t end);
// The cursor shows unless bit 5 of the start line is set or the start line
// lies below the end line.
bool screen_cursor_visible();

// For tests and messages: row `row`'s characters as they stand (code page
// 437 bytes, trailing blanks kept).
std::string screen_row_text(uint8_t row);

}  // namespace vantor::pc

#endif
