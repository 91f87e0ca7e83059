#include "base/console.h"

#include "base/dos_services.h"

// Light grey on black until console_start has read the real start-up value.
struct ConsoleState console_state = {0x07};

namespace {

// Cursor scan lines of a colour text mode: the underline sits on the last
// two of the eight lines of a character cell.  Setting bit 5 of the start
// line switches the cursor off.
enum {
    CURSOR_UNDERLINE_START = 6,
    CURSOR_UNDERLINE_END = 7,
    CURSOR_OFF_START = 0x20
};

void write_bytes(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        dos_write_stdout((uint8_t)*p);
    }
}

// Writes `value` in `base` (10 or 16, upper-case digits), padded on the
// left with `pad` to at least `width` places.  A negative value is only
// given here in decimal; the sign counts towards the width.
void write_number(uint32_t magnitude, bool negative, uint8_t base, uint8_t width, char pad) {
    char digits[11];
    uint8_t count = 0;
    do {
        uint8_t digit = (uint8_t)(magnitude % base);
        digits[count++] = (char)(digit < 10 ? '0' + digit : 'A' + digit - 10);
        magnitude /= base;
    } while (magnitude != 0);

    uint8_t used = (uint8_t)(count + (negative ? 1 : 0));
    if (negative && pad == '0') {
        dos_write_stdout('-');
    }
    for (uint8_t filled = used; filled < width; ++filled) {
        dos_write_stdout((uint8_t)pad);
    }
    if (negative && pad != '0') {
        dos_write_stdout('-');
    }
    while (count > 0) {
        dos_write_stdout((uint8_t)digits[--count]);
    }
}

void write_decimal(int32_t value, uint8_t width, char pad) {
    bool negative = value < 0;
    // Negate in unsigned arithmetic so the most negative value survives.
    uint32_t magnitude = negative ? 0u - (uint32_t)value : (uint32_t)value;
    write_number(magnitude, negative, 10, width, pad);
}

// Length of the conversion at `p` (which points at a '%'), 0 if it is none
// of the five that the program uses.
uint8_t conversion_length(const char* p) {
    if (p[1] == '1' && p[2] == 'd') return 3;
    if (p[1] == '2' && p[2] == 'd') return 3;
    if (p[1] == '3' && p[2] == 'X') return 3;
    if (p[1] == 'l' && p[2] == 'd') return 3;
    if (p[1] == '0' && p[2] == '2' && p[3] == 'd') return 4;
    return 0;
}

void write_conversion(const char* p, int32_t value) {
    switch (p[1]) {
    case '1': write_decimal(value, 1, ' '); break;
    case '2': write_decimal(value, 2, ' '); break;
    case '0': write_decimal(value, 2, '0'); break;
    case '3': write_number((uint32_t)value, false, 16, 3, ' '); break;
    case 'l': write_decimal(value, 1, ' '); break;
    }
}

// Moves the cursor one cell on, to the start of the next row after the
// last column; the bottom row is as far as it goes.
void advance_cursor(void) {
    uint8_t column = 0;
    uint8_t row = 0;
    bios_get_cursor(&column, &row);
    if (column + 1 < SCREEN_COLUMNS) {
        ++column;
    } else {
        column = 0;
        if (row + 1 < SCREEN_ROWS) ++row;
    }
    bios_set_cursor(column, row);
}

}  // namespace

void console_start(void) {
    bios_screen_startup();
    console_state.attribute = bios_startup_attribute();
}

void console_write_line(const char* text) {
    write_bytes(text);
    dos_write_stdout('\n');
}

void console_write_formatted(const char* format, int32_t a, int32_t b) {
    uint8_t used = 0;
    for (const char* p = format; *p != '\0';) {
        uint8_t length = *p == '%' ? conversion_length(p) : 0;
        if (length == 0) {
            dos_write_stdout((uint8_t)*p++);
            continue;
        }
        write_conversion(p, used == 0 ? a : b);
        ++used;
        p += length;
    }
}

void console_write_text(const char* text) {
    write_bytes(text);
}

void console_write_char(uint8_t byte) {
    dos_write_stdout(byte);
}

void console_direct_char(uint8_t byte) {
    // Direct console output reads DL = 0xFF as "input a key" instead, so
    // that one character goes the ordinary way rather than be lost.
    if (byte == 0xFF) {
        dos_write_stdout(byte);
        return;
    }
    dos_direct_output(byte);
}

int16_t console_read_key(void) {
    return dos_read_key();
}

int16_t console_key_waiting(void) {
    return dos_key_waiting();
}

void console_echo_char(uint8_t character) {
    bios_write_cell(character, console_state.attribute);
    advance_cursor();
}

void console_clear_screen(void) {
    bios_clear_screen(console_state.attribute);
}

void console_move_cursor(uint8_t column, uint8_t row) {
    if (column < 1) column = 1;
    if (column > SCREEN_COLUMNS) column = SCREEN_COLUMNS;
    if (row < 1) row = 1;
    if (row > SCREEN_ROWS) row = SCREEN_ROWS;
    bios_set_cursor((uint8_t)(column - 1), (uint8_t)(row - 1));
}

void console_set_attribute(uint8_t attribute) {
    console_state.attribute = attribute;
}

void console_set_background(uint8_t colour) {
    console_state.attribute =
        (uint8_t)((console_state.attribute & 0x8F) | ((colour & 0x07) << 4));
}

void console_write_at_cursor(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        console_echo_char((uint8_t)*p);
    }
}

void console_restore_mode(void) {
    bios_restore_mode();
    console_state.attribute = bios_startup_attribute();
}

void console_set_cursor_shape(uint8_t shape) {
    if (shape == CURSOR_HIDDEN) {
        bios_set_cursor_lines(CURSOR_OFF_START, 0);
    } else {
        bios_set_cursor_lines(CURSOR_UNDERLINE_START, CURSOR_UNDERLINE_END);
    }
}
