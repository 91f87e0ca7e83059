// Taking over the COM port for the download and giving it back.
//
// serial_install binds uart_interrupt to the port's IRQ and tick_interrupt
// to INT 1Ch, programs the UART for 8 data bits, no parity, 1 stop bit at
// link_settings.divisor with interrupts on received data and THR empty, and
// unmasks the IRQ.  serial_remove puts both vectors back and masks the IRQ.
// They come in pairs: a second install before a remove would save our own
// handlers as the previous ones.
#ifndef VANTOR_SERIAL_PORT_SETUP_H
#define VANTOR_SERIAL_PORT_SETUP_H

#include "serial/hw.h"

// The IRQ's vector (n + 8) as serial_install found it.
extern volatile FarPointer saved_irq_vector;

// Runs with interrupts off throughout and ends with them on.
void serial_install(void);
// Runs with interrupts off throughout and ends with them on.  Leaves the
// UART programmed and the rings and flags as they are.
void serial_remove(void);
// Loads link_settings.divisor into the divisor latch (high byte 0) and puts
// LCR back as it was.  Safe while uart_interrupt is live: the DLAB window is
// held with interrupts off, then the caller's interrupt state returns.
void serial_set_divisor(void);

#endif
