/*
 * Ends a program by throwing to its runner or, with no runner, by ending the process. The
 * program_running flag chooses between the two and also decides whether safe points reach the
 * host's action.
 */
#include "dos/program_end.h"

#include <cstdio>
#include <cstdlib>

#include "bios/text_files.h"
#include "devices/clock.h"
#include "devices/cpu.h"
#include "dos/critical_error.h"
#include "dos/ctrl_break.h"
#include "dos/key_input.h"

namespace vantor::pc {

namespace {

bool program_running = false;
DosProcessEndAction process_end_action = nullptr;
DosSafePointAction safe_point_action = nullptr;

}  // namespace

bool dos_program_running() { return program_running; }
void dos_set_program_running(bool running) { program_running = running; }

void dos_end_of_program_cleanup() {
    for (int16_t handle = TEXT_FIRST_HANDLE;
         handle < TEXT_FIRST_HANDLE + static_cast<int16_t>(TEXT_MAX_OPEN); ++handle) {
        text_file_close(handle);
    }
    dos_break_end_of_program();
    dos_critical_end_of_program();
    dos_keys_reset();
}

void dos_end_program(int16_t code) {
    // Cleanup comes before the throw, so the runner finds the files closed and no half key left
    // for the next program.
    dos_end_of_program_cleanup();
    if (program_running) throw DosProgramExit{code};
    if (process_end_action != nullptr) process_end_action();
    std::fflush(stdout);
    // Only the low byte reaches the system: -1 becomes 255, while the exception carries the full
    // code.
    std::exit(code & 0xFF);
}

void dos_set_process_end_action(DosProcessEndAction action) { process_end_action = action; }

void dos_set_safe_point_action(DosSafePointAction action) { safe_point_action = action; }

void dos_safe_point() {
    if (safe_point_action != nullptr && program_running) safe_point_action();
}

void dos_relax() {
    cpu_deliver_interrupts();
    clock_advance_to_next_event();
    cpu_deliver_interrupts();
    dos_safe_point();
}

}  // namespace vantor::pc
