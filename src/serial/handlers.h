// The program's interrupt handlers.  Each runs with interrupts disabled,
// reaches the program's data on its own and returns as from an interrupt;
// the platform binds them to their vectors (see hw_handler_vector).
#ifndef VANTOR_SERIAL_HANDLERS_H
#define VANTOR_SERIAL_HANDLERS_H

#include <stdint.h>

// C linkage: the platform's entry code calls them by these plain names.
extern "C" {
// The COM port's IRQ: serves every pending UART condition, then one EOI.
void uart_interrupt(void);
// INT 1Ch: counts the tick countdowns down, then chains to the saved vector.
void tick_interrupt(void);
// INT 9 while the keyboard is locked: swallows whatever the 8042 delivers.
void keyboard_interrupt(void);
// INT 24h while the keyboard is locked: DOS's critical error, with the
// answers the call allows (INT 24h's AH).  Returns the answer DOS gets in
// AL (critical_error_answer): nobody could answer a prompt.
uint8_t critical_error_interrupt(uint8_t allows);
}

#endif
