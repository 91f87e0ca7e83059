// The BIOS text screen services the program calls (src/base/
// dos_services.h) over the model's INT 10h, in the global namespace.
#include "base/dos_services.h"

#include "bios/video.h"
#include "seams/service_call.h"

using namespace vantor::pc;

void bios_screen_startup(void) { video_note_startup(); }

uint8_t bios_startup_attribute(void) { return video_startup_attribute(); }

void bios_set_cursor(uint8_t column, uint8_t row) {
    ServiceCall call;
    video_set_cursor(column, row);
}

void bios_get_cursor(uint8_t* column, uint8_t* row) {
    if (column != nullptr) *column = screen.cursor_column;
    if (row != nullptr) *row = screen.cursor_row;
}

void bios_write_cell(uint8_t character, uint8_t attribute) {
    ServiceCall call;
    video_write_cell(character, attribute);
}

void bios_clear_screen(uint8_t attribute) {
    ServiceCall call;
    video_clear(attribute);
}

void bios_set_cursor_lines(uint8_t start, uint8_t end) {
    ServiceCall call;
    video_set_cursor_lines(start, end);
}

void bios_restore_mode(void) {
    ServiceCall call;
    video_restore_startup_mode();
}
