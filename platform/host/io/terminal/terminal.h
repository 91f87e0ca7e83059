// The model screen drawn on a real terminal with ANSI (VT100/ECMA-48)
// sequences, when standard output is a terminal.
//
// The terminal works in one of two ways:
//  - line mode, from the start: the program's output flows like a normal
//    command's, below whatever the shell left on the terminal.  Each change
//    to the model screen is repeated at the terminal's cursor with relative
//    moves only (index down, cursor up, column), so the terminal's scroll-
//    back stays as the user had it;
//  - screen mode, from the first clear screen or mode set: the program has
//    taken the whole screen, as the credits screen does.  The terminal's top
//    left 80x25 cells show the model screen; after every change the cells
//    that differ from what was drawn are drawn again, with the colours of
//    their attributes, and the cursor is put where the model's is.
// Code page 437 characters are drawn as their UTF-8 glyphs unless raw code
// page 437 bytes are asked for (a terminal with a PC font).
#ifndef VANTOR_HOST_TERMINAL_H
#define VANTOR_HOST_TERMINAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "devices/screen.h"

namespace vantor::pc {

// Where the drawing goes: the terminal's descriptor, or a test's string.
using TerminalSink = std::function<void(std::string_view bytes)>;

// Starts mirroring the model screen onto the terminal on `fd` (line mode).
// Registers the terminal with terminal_guard so that every way out of the
// process leaves the colours reset and the cursor visible.
void terminal_attach_fd(int fd, Cp437Output form);
// The same into any sink (tests).
void terminal_attach_sink(TerminalSink sink, Cp437Output form);
bool terminal_attached();
bool terminal_in_screen_mode();

// Stops mirroring and leaves the terminal tidy: colours reset, cursor
// shown, and the cursor at the start of a fresh line below the output.
// Harmless when nothing is attached.
void terminal_detach();

// What just happened to the model screen.  Each call writes what the
// terminal needs to show the change, at once.
void terminal_after_teletype(uint8_t code, uint8_t column_before, uint8_t row_before,
                             const TeletypeStep& step);
void terminal_after_cell_write();   // the cell at the cursor changed
void terminal_after_cursor_move();
void terminal_after_cursor_shape();
void terminal_after_repaint();      // the whole screen changed (clear, mode set)

// A line from the host (standard error, on the same terminal) while the
// program draws: in line mode the terminal goes to a fresh line below the
// program's current one, `write_line` writes the host's line there, and
// the program's current line is drawn again below it, with the cursor
// where the model has it, so that the program's output goes on intact.
// Without a terminal, or in screen mode, only `write_line` runs.
void terminal_notice(const std::function<void()>& write_line);

// The SGR sequence for an attribute: foreground with the bright colours,
// background, blink.  For tests and the mirror alike.
std::string terminal_sgr(uint8_t attribute);

}  // namespace vantor::pc

#endif
