// Kept out of the PC model's library so that the model can be tested
// without the program.
#include "seams/program_handlers.h"

#include "dos/critical_error.h"
#include "devices/line.h"
#include "devices/vectors.h"
#include "serial/handlers.h"
#include "serial/serial_link.h"

namespace vantor::pc {

namespace {

// The line learns when the program's XON/XOFF flow control goes on or off.
// The image streaming sets the flag before its first byte, which the UART
// shifts out for a frame; the handler loads every later byte, and the tick
// comes every 55 ms, so the line hears of the change before the stream's
// first byte reaches it and within a tick of its end.
void follow_flow_control() { line_program_flow_control(serial_link.flow_control_active != 0); }

}  // namespace

void program_handlers_bind() {
    vectors_register_code(PROGRAM_UART_ENTRY, "program uart_interrupt", [] {
        follow_flow_control();
        uart_interrupt();
    });
    vectors_register_code(PROGRAM_TICK_ENTRY, "program tick_interrupt", [] {
        follow_flow_control();
        tick_interrupt();
    });
    vectors_register_code(PROGRAM_KEYBOARD_ENTRY, "program keyboard_interrupt",
                          [] { keyboard_interrupt(); });
    vectors_register_code(PROGRAM_CRITICAL_ERROR_ENTRY, "program critical_error_interrupt",
                          [] {
                              dos_critical_error_return(critical_error_interrupt(dos_critical_error_allows()));
                          });
}

}  // namespace vantor::pc
