// The text console: everything the program says to its user and every key
// it reads, over the DOS and BIOS services of dos_services.h.
//
// Two kinds of output meet on the same 80x25 screen:
//  - the standard-output operations (console_write_line, _formatted, _text,
//    _char) and console_direct_char go through DOS, so "> FILE" captures
//    them; each byte is handed to DOS as soon as it is produced, with no
//    buffering here, so a progress dot shows the moment it is written;
//  - the screen operations (console_echo_char to console_set_cursor_shape)
//    act on the visible text screen at once through the BIOS, in the
//    console's current attribute.
// Columns and rows are counted from 1 here, column first; row 25 is the
// last line.
#ifndef VANTOR_BASE_CONSOLE_H
#define VANTOR_BASE_CONSOLE_H

#include <stdint.h>

// The text screen the console writes on.
enum { SCREEN_COLUMNS = 80, SCREEN_ROWS = 25 };

// The console's own state: the attribute of later screen writes (bits 0-3
// foreground, 4-6 background, 7 blink).
struct ConsoleState {
    uint8_t attribute;
};
extern struct ConsoleState console_state;

// Notes the screen's start-up mode and attribute and makes that attribute
// current.  Called once, first thing in a run.
void console_start(void);

// ---- standard output ----

// The text, then a newline.
void console_write_line(const char* text);
// The format with its conversions replaced, no newline added.  Understood
// conversions, taking `a` for the first and `b` for the second:
//   "%1d"  decimal, at least one digit
//   "%2d"  decimal, blank-padded to two places
//   "%02d" decimal, zero-padded to two places
//   "%3X"  upper-case hexadecimal, blank-padded to three places
//   "%ld"  decimal of the full 32-bit value
// Any other '%' sequence is written as it stands.
void console_write_formatted(const char* format, int32_t a = 0, int32_t b = 0);
// The text, no newline.
void console_write_text(const char* text);
// One byte, unchanged (backspace, code page 437 shades, the modem's replies).
void console_write_char(uint8_t byte);
// One byte by DOS direct console output (for the full-block character).
void console_direct_char(uint8_t byte);

// ---- keyboard ----

// Waits for a key and returns its character without echo; an extended key
// gives 0, then its scan code at the next call.  Returns DOS_NO_MORE_KEYS
// (dos_services.h) when no key can ever come, e.g. redirected input ended.
int16_t console_read_key(void);
// Nonzero while a key is waiting; takes no key.
int16_t console_key_waiting(void);

// ---- text screen ----

// The character at the cursor in the current attribute; cursor advanced.
void console_echo_char(uint8_t character);
// The whole screen cleared in the current attribute; cursor at 1, 1.
void console_clear_screen(void);
void console_move_cursor(uint8_t column, uint8_t row);
void console_set_attribute(uint8_t attribute);
// Replaces the background (bits 4-6) of the current attribute only.
void console_set_background(uint8_t colour);
// The text at the cursor in the current attribute; cursor advanced.
void console_write_at_cursor(const char* text);
// The start-up text mode, full-screen window and start-up attribute again.
void console_restore_mode(void);
// 0 hides the cursor; 2 gives the normal underline cursor.
enum { CURSOR_HIDDEN = 0, CURSOR_UNDERLINE = 2 };
void console_set_cursor_shape(uint8_t shape);

#endif
