// A serial mouse on one of the PC's UARTs: each movement arrives on the
// UART's receive line as a three-byte packet at 1200 bit/s, 7 data bits
// (the first byte has bit 6 set and carries the buttons and the high bits
// of the movement, the next two the low six bits of x and y).  The bytes
// follow each other at the line's pace, 7.5 ms apart.
#ifndef VANTOR_HOST_SERIAL_MOUSE_H
#define VANTOR_HOST_SERIAL_MOUSE_H

#include <array>
#include <cstdint>

#include "devices/clock.h"

namespace vantor::pc {

struct Uart;

constexpr uint32_t SERIAL_MOUSE_BIT_RATE = 1200;

std::array<uint8_t, 3> serial_mouse_packet(int8_t dx, int8_t dy, bool left, bool right);

// Moves the mouse at `when`: the packet's bytes reach `uart` one frame
// after another.
void serial_mouse_move_at(Uart& uart, Nanoseconds when, int8_t dx, int8_t dy);
}  // namespace vantor::pc

#endif
