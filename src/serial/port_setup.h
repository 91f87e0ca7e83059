// Taking over the COM port for the download and giving it back as found.
//
// serial_install binds uart_interrupt to the port's IRQ and tick_interrupt
// to INT 1Ch, programs the UART for 8 data bits, no parity, 1 stop bit at
// link_settings.divisor with interrupts on received data and THR empty, and
// opens the IRQ at the 8259.  On an AT, IRQ 2 is the slave's input 1, on
// vector 71h (and 0Ah besides); the cascade's master input 2 stays open.  serial_remove puts
// both vectors back, the UART's IER and OUT2 as the install found them, and
// exactly the mask bits the install changed as it found them.  They come in pairs: a
// second install before a remove would save our own handlers as the
// previous ones.
#ifndef VANTOR_SERIAL_PORT_SETUP_H
#define VANTOR_SERIAL_PORT_SETUP_H

#include "serial/hw.h"

// The IRQ's vector (n + 8, or 71h for IRQ 2 on an AT) as serial_install
// found it, and on an AT's IRQ 2 vector 0Ah, taken as well.
extern volatile FarPointer saved_irq_vector;
extern volatile FarPointer saved_bus_irq2_vector;

// What serial_install found and serial_remove puts back.
struct PortFound {
    uint8_t ier;             // the UART's IER
    uint8_t out2;            // the UART's MCR OUT2 bit (UART_MCR_OUT2 or 0)
    uint8_t irq_masked;      // 1: the port's mask bit was set
    uint8_t cascade_masked;  // 1: master input 2 was masked (IRQ 2 on an AT)
    uint8_t slave_present;   // 1: an AT, whose IRQ 2 is slave input 1
};
extern struct PortFound port_found;

// 1 from serial_install to serial_remove.
extern volatile uint8_t serial_installed;

// Runs with interrupts off throughout (after asking the BIOS what machine
// this is) and ends with them on.
void serial_install(void);
// Runs with interrupts off throughout and ends with them on.  Leaves LCR,
// the divisor, DTR and RTS as the install programmed them and the rings and
// flags as they are.
void serial_remove(void);
// Loads link_settings.divisor into the divisor latch (high byte 0) and puts
// LCR back as it was.  Safe while uart_interrupt is live: the DLAB window is
// held with interrupts off, then the caller's interrupt state returns.
void serial_set_divisor(void);

#endif
