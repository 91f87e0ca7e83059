// Where the model's DOS sends standard output.
//
// Standard output is a text stream and the console unless redirected: on
// the console each byte goes through the BIOS teletype onto the screen, a
// newline (LF) as CR LF, as the DOS build writes it, and a tab as blanks to
// the next multiple of eight columns; redirected (to a Linux file or pipe,
// or captured), the bytes go out as the program wrote them, with code page
// 437 as UTF-8 unless raw bytes are asked for.  Direct console output
// (function 06h) goes the same way.
#ifndef VANTOR_HOST_STANDARD_OUTPUT_H
#define VANTOR_HOST_STANDARD_OUTPUT_H

#include <cstdint>
#include <string>

#include "machine/machine.h"

namespace vantor::pc {

// After machine_reset: to the process's standard output as a byte stream
// in code page form `form`, no capture.
void dos_stdout_reset(Cp437Output form);

// Standard output to descriptor `fd`.  When it is a terminal it is the
// console: the model screen (whoever views the screen draws it).  Else the
// bytes are written to it as they come, each at once.
void dos_stdout_to_process(int fd, Cp437Output form);
// True when standard output is the console (the model screen).
bool dos_stdout_is_console();
// Standard output into a string instead (tests): the bytes exactly as the
// program wrote them.  With `console` the output is also the console, so
// it shows on the model screen like an unredirected program's.
void dos_stdout_capture(bool console = false);
const std::string& dos_stdout_captured();
// The captured bytes with code page 437 written as UTF-8.
std::string dos_stdout_captured_utf8();
void dos_stdout_clear_capture();

// True when the last byte the program wrote to the process's standard
// output (not the console) ended no line.
bool dos_stdout_mid_line();

// A byte of standard output, wherever it goes.
void dos_output_byte(uint8_t byte);
// DOS's own words on the console ("^C", the critical error prompt): onto
// the screen, never into a redirected output.
void dos_console_text(const char* text);

}  // namespace vantor::pc

#endif
