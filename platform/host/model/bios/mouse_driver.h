// A resident mouse driver, as a user's machine has one loaded before our
// program runs: it owns a COM port's UART (1200 bit/s, 7N1, interrupt on
// received data, OUT2 on), hooks the port's IRQ vector and unmasks the IRQ.
// Its handler reads every byte the UART holds, counts them and the packets
// they make, and ends the interrupt at the master 8259.  Another device on
// the same IRQ line (a modem on COM3 beside the mouse on COM1) shares the
// line with it.
#ifndef VANTOR_HOST_MOUSE_DRIVER_H
#define VANTOR_HOST_MOUSE_DRIVER_H

#include <cstdint>

#include "devices/far_pointer.h"

namespace vantor::pc {

// Where the driver's handler lives in memory.
constexpr FarPointer MOUSE_DRIVER_ENTRY = (static_cast<FarPointer>(0x0C00) << 16) | 0x0040;

// Installs the driver on the UART at `base`, whose IRQ is `irq` (3 to 7).
// Counts start at 0.
void mouse_driver_install(uint16_t base, uint8_t irq);

uint64_t mouse_driver_bytes();
uint64_t mouse_driver_packets();
// The driver's handler calls, received byte or not.
uint64_t mouse_driver_interrupts();
}  // namespace vantor::pc

#endif
