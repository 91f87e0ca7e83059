// The other device on a shared interrupt line: a UART whose driver the
// stand plays.  Its handler is on the line's vector, the line is unmasked
// and OUT2 is on, as a resident driver leaves them; the UART itself is
// idle (IER 0).  A probe asks it for one THR-empty interrupt and tells
// whether the interrupt reached the handler.
#ifndef VANTOR_TESTS_PCS_RESIDENT_DEVICE_H
#define VANTOR_TESTS_PCS_RESIDENT_DEVICE_H

#include <stdint.h>

// Nothing happens when the scenario has no such device.
void resident_install(void);
bool resident_present(void);
// True when the device's interrupt arrived within two timer ticks.
bool resident_probe(void);
// "UART 02E8 on IRQ 3" for the report.
void resident_describe(void);

#endif
