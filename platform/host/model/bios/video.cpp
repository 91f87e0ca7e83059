/*
 * Passes each video service on to the shared screen, then tells the viewer, if one is set, so that
 * it sees the finished change. Separately it keeps the attribute and cursor shape noted at
 * start-up, for the later mode restore.
 */
#include "bios/video.h"

namespace vantor::pc {

namespace {

const ScreenViewer* viewer = nullptr;

// The screen as the program found it, noted by video_note_startup.
struct Startup {
    uint8_t attribute = SCREEN_DEFAULT_ATTRIBUTE;
    uint8_t cursor_start = SCREEN_CURSOR_START;
    uint8_t cursor_end = SCREEN_CURSOR_END;
};

Startup startup;

}  // namespace

void video_set_viewer(const ScreenViewer* new_viewer) { viewer = new_viewer; }

void video_reset() { startup = Startup{}; }

void video_teletype(uint8_t code) {
    // Read before the teletype step, which can move the cursor; the viewer is given the old
    // position.
    const uint8_t column = screen.cursor_column;
    const uint8_t row = screen.cursor_row;
    const TeletypeStep step = screen_teletype(code);
    if (viewer) viewer->after_teletype(code, column, row, step);
}

void video_set_cursor(uint8_t column, uint8_t row) {
    screen_set_cursor(column, row);
    if (viewer) viewer->after_cursor_move();
}

void video_write_cell(uint8_t character, uint8_t attribute) {
    screen_write_cell(character, attribute);
    if (viewer) viewer->after_cell_write();
}

void video_clear(uint8_t attribute) {
    screen_clear(attribute);
    if (viewer) viewer->after_repaint();
}

void video_set_cursor_lines(uint8_t start, uint8_t end) {
    screen_set_cursor_lines(start, end);
    if (viewer) viewer->after_cursor_shape();
}

void video_note_startup() {
    // A cursor off the screen has no cell to read, so the default attribute is noted instead.
    startup.attribute = screen_cursor_on_screen()
                            ? screen.cells[screen.cursor_row][screen.cursor_column].attribute
                            : SCREEN_DEFAULT_ATTRIBUTE;
    startup.cursor_start = screen.cursor_start;
    startup.cursor_end = screen.cursor_end;
}

uint8_t video_startup_attribute() { return startup.attribute; }

// The noted shape is applied after the mode set so that it is the one that remains. One repaint
// notice covers both changes.
void video_restore_startup_mode() {
    screen_set_mode();
    screen_set_cursor_lines(startup.cursor_start, startup.cursor_end);
    if (viewer) viewer->after_repaint();
}

}  // namespace vantor::pc
