// The BIOS video services (INT 10h) on the text screen, and whoever shows
// the screen: each service changes the screen's cells or cursor, then tells
// the viewer what changed, so the host's terminal can draw it.
#ifndef VANTOR_HOST_VIDEO_H
#define VANTOR_HOST_VIDEO_H

#include <cstdint>

#include "devices/screen.h"

namespace vantor::pc {

// What a viewer of the screen is told after each change.
struct ScreenViewer {
    void (*after_teletype)(uint8_t code, uint8_t column_before, uint8_t row_before,
                           const TeletypeStep& step);
    void (*after_cell_write)();   // the cell at the cursor changed
    void (*after_cursor_move)();
    void (*after_cursor_shape)();
    void (*after_repaint)();      // the whole screen changed (clear, mode set)
};

// The viewer (nullptr: nobody watches; the start-up state).  It outlives
// every reset: the host sets it once when it assembles the machine.
void video_set_viewer(const ScreenViewer* viewer);

// After machine_reset: no start-up state noted, the default attribute and
// cursor shape.
void video_reset();

// INT 10h function 0Eh: one byte through the teletype.
void video_teletype(uint8_t code);
void video_set_cursor(uint8_t column, uint8_t row);
void video_write_cell(uint8_t character, uint8_t attribute);
void video_clear(uint8_t attribute);
void video_set_cursor_lines(uint8_t start, uint8_t end);

// Notes the attribute under the cursor and the cursor's shape, as the
// program found them; the mode set puts that shape back.
void video_note_startup();
uint8_t video_startup_attribute();
void video_restore_startup_mode();

}  // namespace vantor::pc

#endif
