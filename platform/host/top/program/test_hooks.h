// What a test of the program on the PC model needs, in one include.
//
// Every hook works after program_machine_reset, which gives each test a clean PC:
// a blank screen, an idle keyboard, no key source (ended), BREAK off, no file
// open, the process's current directory, standard output to the process.
//
//   Standard output     dos_stdout_capture(console)  captures the program's
//                       standard output in a string: dos_stdout_captured()
//                       is the bytes exactly as written (code page 437
//                       unchanged), dos_stdout_captured_utf8() the UTF-8
//                       form.  With console = true the output also shows on
//                       the model screen, as an unredirected program's does.
//   Keys                keys_type_at(when, "text"), keys_press_at(when,
//                       stroke), keys_scan_codes_at(when, {codes}),
//                       keys_type_when_room("text"), keys_press_when_room
//                       (stroke), then keys_end() once the script is
//                       complete (after that, a key read with nothing left
//                       returns DOS_NO_MORE_KEYS).  Strokes: key_plain(scan),
//                       key_grey(scan), KeyStroke{scan, grey, KEY_CTRL...},
//                       KEY_CTRL_BREAK; scan codes in keyboard.h.
//   Screen              screen.cells[row][column].character / .attribute,
//                       screen.cursor_column / cursor_row (from 0),
//                       screen.cursor_start / cursor_end and
//                       screen_cursor_visible(), screen_row_text(row).
//   Files               dos_set_current_directory(dir) is where
//                       dos_open_text looks ("" = the process's directory).
//   Running the program run_vantor({"/Q", ...}) runs vantor_main in-process
//                       and returns a ProgramOutcome: exit_code (low 8
//                       bits), returned, by_dos_exit, timed_out.  dos_exit
//                       ends the run there (a private exception the runner
//                       catches), so a test sees its code and goes on.
//                       dos_run_program(entry, args, limit) runs any entry.
#ifndef VANTOR_HOST_TEST_HOOKS_H
#define VANTOR_HOST_TEST_HOOKS_H

#include <string>
#include <vector>

#include "bios/bios_keyboard.h"
#include "devices/clock.h"
#include "dos/critical_error.h"
#include "dos/ctrl_break.h"
#include "dos/dos.h"
#include "dos/program_end.h"
#include "dos/standard_output.h"
#include "terminal/key_sources.h"
#include "devices/keyboard.h"
#include "program/program_machine.h"
#include "program/program_runner.h"
#include "seams/program_run.h"
#include "devices/screen.h"

namespace vantor::pc {

// Virtual time after which run_vantor gives up on a program that hangs: a
// whole download at 9600 bit/s takes some ten minutes of it.
constexpr Nanoseconds PROGRAM_TIME_LIMIT = 60 * 60 * NANOSECONDS_PER_SECOND;

// Settings for a test machine: virtual clock, nothing on the line (a test
// attaches its own endpoint with line_attach), the standard COM 2.
inline MachineSettings test_machine_settings() {
    MachineSettings settings;
    settings.line = LineKind::None;
    settings.clock = ClockMode::Virtual;
    return settings;
}

// The program itself, in-process.
inline ProgramOutcome run_vantor(const std::vector<std::string>& args,
                                 Nanoseconds virtual_time_limit = PROGRAM_TIME_LIMIT) {
    return dos_run_program(program_main, args, virtual_time_limit);
}

}  // namespace vantor::pc

#endif
