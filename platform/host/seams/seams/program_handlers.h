// The program's interrupt handlers as code of the PC model.
#ifndef VANTOR_HOST_PROGRAM_HANDLERS_H
#define VANTOR_HOST_PROGRAM_HANDLERS_H

namespace vantor::pc {

// Binds uart_interrupt, tick_interrupt, keyboard_interrupt and
// critical_error_interrupt to the
// addresses that hw_handler_vector hands out.  machine_reset forgets all
// code but the BIOS's, so call this after each reset.
void program_handlers_bind();

}  // namespace vantor::pc

#endif
