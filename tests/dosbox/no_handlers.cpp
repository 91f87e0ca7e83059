// The handlers of a DOS helper program that installs none: the platform
// layer's entry routines still name them, so they are here, empty.  Ctrl-C
// and Ctrl-Break are left to DOS; a critical error answers Fail.
#include "run/main_sequence.h"
#include "serial/handlers.h"

void uart_interrupt(void) {}
void tick_interrupt(void) {}
void keyboard_interrupt(void) {}
uint8_t critical_error_interrupt(uint8_t) { return 3; }
int on_ctrl_break(void) { return 1; }
