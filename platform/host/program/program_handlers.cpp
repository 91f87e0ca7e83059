// Binds the program's three interrupt handlers to the addresses that
// hw_handler_vector gives out, on every machine reset.  Kept out of the PC
// model's library so that the model can be tested without the program; an
// executable that links this file gets the binding from its start-up on.
#include "devices/machine.h"
#include "serial/handlers.h"
#include "devices/vectors.h"

namespace {

void register_program_handlers() {
    vectors_register_code(PROGRAM_UART_ENTRY, "program uart_interrupt", [] { uart_interrupt(); });
    vectors_register_code(PROGRAM_TICK_ENTRY, "program tick_interrupt", [] { tick_interrupt(); });
    vectors_register_code(PROGRAM_KEYBOARD_ENTRY, "program keyboard_interrupt",
                          [] { keyboard_interrupt(); });
}

// Runs before main: from then on every machine_reset binds the handlers.
struct ProgramHandlerBinding {
    ProgramHandlerBinding() { machine_on_reset(register_program_handlers); }
};

const ProgramHandlerBinding program_handler_binding;

}  // namespace
