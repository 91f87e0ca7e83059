// Running the program in-process on the machine as it stands, and stopping
// it from the host.
#ifndef VANTOR_HOST_PROGRAM_RUNNER_H
#define VANTOR_HOST_PROGRAM_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "devices/clock.h"

namespace vantor::pc {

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

// Ends the running program from a safe point (dos_set_safe_point_action),
// as the host decides (not as the program asked): its frames are unwound,
// DOS's end-of-program cleanup runs, and what the program changed in the
// machine is put back as it was when the program started: the whole
// interrupt vector table, the 8259's mask register, and the interrupt
// enable and modem control registers of every serial port.  The outcome is
// `stopped` with `exit_code`.  With no program running the process ends.
[[noreturn]] void dos_stop_program(int exit_code);

}  // namespace vantor::pc

#endif
