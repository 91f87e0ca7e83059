/*
 * Encodes a movement as a packet and schedules its bytes on the clock, one event each, with both
 * buttons up.
 */
#include "devices/serial_mouse.h"

#include "devices/uart.h"

namespace vantor::pc {

namespace {

// Start bit, 7 data bits, 1 stop bit at 1200 bit/s.
constexpr Nanoseconds MOUSE_FRAME = 9 * NANOSECONDS_PER_SECOND / SERIAL_MOUSE_BIT_RATE;

}  // namespace

std::array<uint8_t, 3> serial_mouse_packet(int8_t dx, int8_t dy, bool left, bool right) {
    const uint8_t x = static_cast<uint8_t>(dx);
    const uint8_t y = static_cast<uint8_t>(dy);
    // For dx = -1, dy = 5 and no buttons, x is FFh and y 05h, giving 43h, 3Fh, 05h.
    const uint8_t first = static_cast<uint8_t>(0x40 | (left ? 0x20 : 0) | (right ? 0x10 : 0) |
                                               ((y >> 4) & 0x0C) | ((x >> 6) & 0x03));
    return {first, static_cast<uint8_t>(x & 0x3F), static_cast<uint8_t>(y & 0x3F)};
}

void serial_mouse_move_at(Uart& uart, Nanoseconds when, int8_t dx, int8_t dy) {
    const auto packet = serial_mouse_packet(dx, dy, false, false);
    Uart* target = &uart;
    for (size_t i = 0; i < packet.size(); ++i) {
        const uint8_t byte = packet[i];
        // A byte counts as received when its frame ends, hence i + 1. The callback keeps a pointer
        // to the UART, which must outlive it.
        clock_schedule(when + static_cast<Nanoseconds>(i + 1) * MOUSE_FRAME,
                       [target, byte] { uart_receive_from_line(*target, byte, SERIAL_MOUSE_BIT_RATE); });
    }
}

}  // namespace vantor::pc
