// The end of a program under the model's DOS, and the points where the
// host may stop it.
//
// At the end of the program (dos_exit, a zero INT 23h result, Abort at a
// critical error, or a return from its entry) every file it left open is
// closed and INT 23h and INT 24h are DOS's own again.  Who runs the program
// (the host's program runner) catches the end and says how it went.
#ifndef VANTOR_HOST_PROGRAM_END_H
#define VANTOR_HOST_PROGRAM_END_H

#include <cstdint>

namespace vantor::pc {

// How a running program asked to end, carried to the runner: thrown by
// dos_end_program while dos_program_running.
struct DosProgramExit {
    int16_t code;
};

// Set by the runner while a program runs under it.
bool dos_program_running();
void dos_set_program_running(bool running);

// What DOS does when a program ends, before control leaves it.
void dos_end_of_program_cleanup();
// Ends the program with `code`: the cleanup, then back to the runner; a
// program running outside any runner ends the process (after the host's
// put-back action).
[[noreturn]] void dos_end_program(int16_t code);

// Run before the process ends outside a runner, so the host leaves its
// terminal as it found it.  nullptr: nothing (the start-up state).
using DosProcessEndAction = void (*)();
void dos_set_process_end_action(DosProcessEndAction action);

// An action of the host run at the program's safe points: every wait of
// the program (dos_relax) and every turn of a DOS service's wait for a
// key.  It may end the program from there (the runner's stop).  nullptr:
// none (the start-up state).
using DosSafePointAction = void (*)();
void dos_set_safe_point_action(DosSafePointAction action);
void dos_safe_point();

// A wait of the program: pending interrupts are delivered, the machine's
// time runs on to its next event, what that raised is delivered, and the
// host has its safe point.
void dos_relax();

}  // namespace vantor::pc

#endif
