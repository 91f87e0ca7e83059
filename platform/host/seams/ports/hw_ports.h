// The program's port access on the host: calls into the PC model's port
// bus (seams/hw_host.cpp), after which the model delivers any interrupt
// the access raised, as a real CPU may take one after any IN or OUT.
#ifndef VANTOR_HOST_HW_PORTS_H
#define VANTOR_HOST_HW_PORTS_H

#include <stdint.h>

uint8_t hw_in(uint16_t port);
void hw_out(uint16_t port, uint8_t value);

#endif
