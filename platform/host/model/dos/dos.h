// The model's DOS as a whole: where its own code lives, and its state after
// machine_reset.  Its parts, by concern:
//   standard_output.h  where standard output goes
//   key_input.h        the key read and the key test, and waiting for keys
//   ctrl_break.h       Ctrl-C and Ctrl-Break, INT 23h
//   critical_error.h   a drive that is not ready, INT 24h
//   program_end.h      the end of a program, and the host's safe points
// Every DOS service is entered as through INT 21h or INT 10h; the seams
// (platform/host/seams) give the program its services on top of these.
#ifndef VANTOR_HOST_DOS_H
#define VANTOR_HOST_DOS_H

#include <cstdint>
#include <string>

namespace vantor::pc {

// Where the model's DOS keeps its own code.
constexpr uint16_t DOS_SEGMENT = 0x0116;

// After machine_reset: BREAK off, DOS's INT 1Bh, 23h and 24h handlers, no
// file open, the process's current directory, standard output to the
// process's standard output as a byte stream (the settings' code page
// form), no capture, no program running.  The host's safe point action
// stays.
void dos_host_reset();

// The current directory, where the program's files are opened ("" is the
// process's current directory).
void dos_set_current_directory(std::string directory);

}  // namespace vantor::pc

#endif
