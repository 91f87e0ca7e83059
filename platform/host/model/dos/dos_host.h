// The host's side of the DOS and BIOS services (src/base/dos_services.h):
// where standard output goes, the DOS current directory, the Ctrl-C and
// Ctrl-Break machinery, and running the program in-process.
//
// DOS behaviour kept by the model:
//  - every service is entered as through INT 21h or INT 10h, which enable
//    interrupts while they run; the caller's interrupt flag is back on
//    return;
//  - standard output is a text stream and the console unless redirected: on
//    the console each byte goes through the BIOS teletype onto the screen,
//    a newline (LF) as CR LF, as the DOS build writes it, and a tab as
//    blanks to the next multiple of eight columns; redirected (to a Linux
//    file or pipe, or captured), the bytes go out as the program wrote them,
//    with code page 437 as UTF-8 unless raw bytes are asked for.  Direct
//    console output (function 06h) goes the same way;
//  - the key read (function 08h) and the key test (function 0Bh) check for
//    Ctrl-C and Ctrl-Break whatever the BREAK setting; with BREAK on the
//    standard-output write checks too.  A Ctrl-C key is taken out of the
//    buffer; a Ctrl-Break (noted by DOS's INT 1Bh handler) takes the 0000h
//    key the BIOS stored for it.  DOS then shows "^C" and a new line on the
//    console and issues INT 23h: the program's handler, or DOS's own, which
//    ends the program with exit code 0.  When the handler returns nonzero
//    DOS carries out the interrupted function again (a key read waits for
//    the next key); zero ends the program with exit code 0.  While INT 23h
//    runs, no second one is issued: a Ctrl-C read by the handler itself is
//    just the character 03h;
//  - the key read returns DOS_NO_MORE_KEYS instead of waiting when no key
//    can ever come (the key source has ended and the keyboard is idle);
//  - a drive that is not ready makes opening a file a critical error: DOS
//    issues INT 24h, whose own handler (COMMAND.COM's) asks "Abort, Retry,
//    Fail?" on the console and waits for A, R or F from the BIOS keyboard
//    buffer.  The answer (AL) fails the open, tries it again, or ends the
//    program at once, whatever it has hooked; Ignore fails an open too;
//  - at the end of the program (dos_exit or a return from its entry) every
//    file it left open is closed and INT 23h and INT 24h are DOS's own
//    again.
#ifndef VANTOR_HOST_DOS_HOST_H
#define VANTOR_HOST_DOS_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "devices/far_pointer.h"
#include "devices/machine.h"

namespace vantor::pc {

// Where the model's DOS keeps its own code.
constexpr uint16_t DOS_SEGMENT = 0x0116;

// After machine_reset: BREAK off, DOS's INT 1Bh and INT 23h handlers,
// no file open, the process's current directory, standard output to the
// process's standard output as a byte stream (settings' code page form),
// no capture, no terminal.
void dos_host_reset();

// ---- standard output ----

// Standard output to descriptor `fd`.  When it is a terminal it is the
// console: the model screen, drawn on the terminal (terminal.h).  Else the
// bytes are written to it as they come, each at once.
void dos_stdout_to_process(int fd, Cp437Output form);
// Standard output into a string instead (tests): the bytes exactly as the
// program wrote them.  With `console` the output is also the console, so
// it shows on the model screen like an unredirected program's.
void dos_stdout_capture(bool console = false);
const std::string& dos_stdout_captured();
// The captured bytes with code page 437 written as UTF-8.
std::string dos_stdout_captured_utf8();
void dos_stdout_clear_capture();

// ---- the current directory of dos_open_text ----

// "" is the process's current directory.
void dos_set_current_directory(std::string directory);

// ---- Ctrl-C and Ctrl-Break ----

bool dos_break_checking_on();
// INT 23h dispatches since the reset.
unsigned dos_break_dispatches();
// Far address of the program's INT 23h entry (where dos_set_break_handler
// points the vector) and of DOS's own handlers.
FarPointer dos_program_break_entry();
FarPointer dos_default_break_entry();

// ---- critical errors ----

// INT 24h answers (AL).
constexpr uint8_t DOS_CRITICAL_IGNORE = 0;
constexpr uint8_t DOS_CRITICAL_RETRY = 1;
constexpr uint8_t DOS_CRITICAL_ABORT = 2;
constexpr uint8_t DOS_CRITICAL_FAIL = 3;

// While set, the drive of the current directory is not ready: every
// dos_open_text raises a critical error.
void dos_set_drive_not_ready(bool not_ready);
// INT 24h calls since the reset.
unsigned dos_critical_errors();
// What an INT 24h handler returns in AL; the program's entry code passes
// critical_error_interrupt's answer on through this.
void dos_critical_error_return(uint8_t answer);
FarPointer dos_default_critical_error_entry();

// ---- running the program ----

using ProgramEntry = int16_t (*)(uint16_t count, const char* const* args);

struct ProgramOutcome {
    int exit_code = 0;        // the low 8 bits DOS keeps
    int16_t returned = 0;     // what the entry returned or dos_exit was given
    bool by_dos_exit = false; // ended through dos_exit (or a zero INT 23h result)
    bool timed_out = false;   // still running at the virtual time limit
    bool stopped = false;     // stopped by the host (dos_stop_program)
};

// Runs `entry` with `args` on the machine as it stands and returns how it
// ended.  dos_exit, wherever the program calls it, ends the run here: on
// the host it throws a private exception that this runner catches, which
// unwinds the program's frames (the program keeps no resources of its
// own; the model's state is left as the program left it).  A limit > 0 on
// a virtual clock stops a program still running that long after the start
// (a test of a program that hangs fails instead of hanging).
ProgramOutcome dos_run_program(ProgramEntry entry, const std::vector<std::string>& args,
                               Nanoseconds virtual_time_limit = 0);
bool dos_program_running();

// ---- stopping the program from the host ----

// An action of the host run at the program's safe points: every hw_relax
// and every turn of a DOS service's wait for a key.  It may end the program
// with dos_stop_program.  nullptr: none (the start-up state).
using DosSafePointAction = void (*)();
void dos_set_safe_point_action(DosSafePointAction action);
void dos_safe_point();

// Ends the running program from a safe point, as the host decides (not as
// the program asked): its frames are unwound, DOS's end-of-program cleanup
// runs, and what the program changed in the machine is put back as it was
// when the program started: the whole interrupt vector table, the 8259's
// mask register, and the interrupt enable and modem control registers of
// every serial port.  The outcome is `stopped` with `exit_code`.
[[noreturn]] void dos_stop_program(int exit_code);

// True when the last byte the program wrote to the process's standard
// output (not the console) ended no line.
bool dos_stdout_mid_line();

}  // namespace vantor::pc

#endif
