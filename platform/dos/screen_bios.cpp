// The text screen through the video BIOS (INT 10h).
#include "base/dos_services.h"

#include "real_mode_call.h"

namespace {

const uint8_t LAST_COLUMN = 79;
const uint8_t LAST_ROW = 24;
const uint8_t PLAIN_ATTRIBUTE = 0x07;  // light grey on black

// What was in force when the program started, to be put back.
struct ScreenStartup {
    uint8_t noted;
    uint8_t mode;
    uint8_t page;
    uint8_t attribute;
    uint16_t cursor_lines;  // start scan line in the high byte, end in the low
};
ScreenStartup screen_startup;

void note_startup_if_needed() {
    if (!screen_startup.noted) {
        bios_screen_startup();
    }
}

uint16_t page_in_bh() { return (uint16_t)screen_startup.page << 8; }

}  // namespace

void bios_screen_startup(void) {
    RealModeRegisters r = real_mode_registers(0x0F00);  // current video mode
    bios_call_interrupt_10(&r);
    screen_startup.mode = (uint8_t)(r.ax & 0x7F);  // bit 7: "screen not cleared"
    screen_startup.page = (uint8_t)(r.bx >> 8);

    r = real_mode_registers(0x0300);  // cursor position and shape
    r.bx = page_in_bh();
    bios_call_interrupt_10(&r);
    screen_startup.cursor_lines = r.cx;

    r = real_mode_registers(0x0800);  // character and attribute at the cursor
    r.bx = page_in_bh();
    bios_call_interrupt_10(&r);
    screen_startup.attribute = (uint8_t)(r.ax >> 8);
    if (screen_startup.attribute == 0) {
        // Black on black would make everything written in it invisible.
        screen_startup.attribute = PLAIN_ATTRIBUTE;
    }
    screen_startup.noted = 1;
}

uint8_t bios_startup_attribute(void) {
    note_startup_if_needed();
    return screen_startup.attribute;
}

void bios_set_cursor(uint8_t column, uint8_t row) {
    note_startup_if_needed();
    RealModeRegisters r = real_mode_registers(0x0200);
    r.bx = page_in_bh();
    r.dx = (uint16_t)((uint16_t)row << 8 | column);
    bios_call_interrupt_10(&r);
}

void bios_get_cursor(uint8_t* column, uint8_t* row) {
    note_startup_if_needed();
    RealModeRegisters r = real_mode_registers(0x0300);
    r.bx = page_in_bh();
    bios_call_interrupt_10(&r);
    *column = (uint8_t)(r.dx & 0xFF);
    *row = (uint8_t)(r.dx >> 8);
}

void bios_write_cell(uint8_t character, uint8_t attribute) {
    note_startup_if_needed();
    RealModeRegisters r = real_mode_registers(0x0900 | character);
    r.bx = (uint16_t)(page_in_bh() | attribute);
    r.cx = 1;
    bios_call_interrupt_10(&r);
}

void bios_clear_screen(uint8_t attribute) {
    note_startup_if_needed();
    // Scrolling the whole window up with a line count of 0 blanks it.
    RealModeRegisters r = real_mode_registers(0x0600);
    r.bx = (uint16_t)attribute << 8;
    r.cx = 0x0000;
    r.dx = (uint16_t)((uint16_t)LAST_ROW << 8 | LAST_COLUMN);
    bios_call_interrupt_10(&r);
    bios_set_cursor(0, 0);
}

void bios_set_cursor_lines(uint8_t start, uint8_t end) {
    RealModeRegisters r = real_mode_registers(0x0100);
    r.cx = (uint16_t)((uint16_t)start << 8 | end);
    bios_call_interrupt_10(&r);
}

void bios_restore_mode(void) {
    note_startup_if_needed();
    // Setting the mode again resets the window to the whole screen; it
    // shows page 0, so the start-up page is selected afterwards.
    RealModeRegisters r = real_mode_registers(screen_startup.mode);
    bios_call_interrupt_10(&r);
    if (screen_startup.page != 0) {
        r = real_mode_registers(0x0500 | screen_startup.page);
        bios_call_interrupt_10(&r);
    }
    bios_set_cursor_lines((uint8_t)(screen_startup.cursor_lines >> 8),
                          (uint8_t)(screen_startup.cursor_lines & 0xFF));
}
