// Kept out of the PC model's library so that the model can be tested
// without the program.
#include "seams/program_handlers.h"

#include "dos/critical_error.h"
#include "devices/vectors.h"
#include "serial/handlers.h"

namespace vantor::pc {

void program_handlers_bind() {
    vectors_register_code(PROGRAM_UART_ENTRY, "program uart_interrupt", [] { uart_interrupt(); });
    vectors_register_code(PROGRAM_TICK_ENTRY, "program tick_interrupt", [] { tick_interrupt(); });
    vectors_register_code(PROGRAM_KEYBOARD_ENTRY, "program keyboard_interrupt",
                          [] { keyboard_interrupt(); });
    vectors_register_code(PROGRAM_CRITICAL_ERROR_ENTRY, "program critical_error_interrupt",
                          [] {
                              dos_critical_error_return(critical_error_interrupt(dos_critical_error_allows()));
                          });
}

}  // namespace vantor::pc
