// Runs the first instructions of a DOS executable on the PC model's memory
// with the FLAGS behaviour of a chosen processor generation.
//
// The runner knows only a handful of 8086 instructions: the ones start-up
// code needs to tell processors apart and to give up with a message.  It
// stops at the first instruction outside that set, naming it, so an
// operand-size prefix (66h), an address-size prefix (67h) or a 286/386
// opcode (0Fh ...) ahead of the stop point is reported, never run.  It
// answers INT 21h functions 09h (text up to "$") and 4Ch (end); nothing
// else of DOS, no port and no write outside the stack exists for it.
#ifndef VANTOR_TESTS_DOS_EXE_START_CODE_RUNNER_H
#define VANTOR_TESTS_DOS_EXE_START_CODE_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "devices/cpu_generation.h"

namespace dos_exe {

struct StartCodeRun {
    enum class End { ReachedStop, Exited, Refused };
    End end = End::Refused;
    std::string refusal;      // what the runner would not run, and where
    std::string output;       // INT 21h AH=09h text
    int exit_code = -1;       // AL of INT 21h AH=4Ch
    uint16_t flags_found = 0; // FLAGS as the program was entered
    uint16_t flags_at_end = 0;
    uint16_t sp_found = 0;
    uint16_t sp_at_end = 0;
    unsigned instructions = 0;
};

// Loads the MZ file `exe` (no relocations) behind a PSP and runs it from
// its entry point until CS:IP reaches the program's CS with IP `stop_ip`,
// the program ends, or an instruction is refused.
StartCodeRun run_start_code(const std::vector<uint8_t>& exe, uint16_t stop_ip,
                            vantor::pc::CpuGeneration generation);

}  // namespace dos_exe

#endif
