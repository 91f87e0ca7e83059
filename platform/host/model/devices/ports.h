// The PC's I/O port bus: 65536 byte-wide ports.
//
// Devices claim ranges of ports with a read and a write function; a port
// that no device claims reads 0xFF (the floating data bus) and ignores
// writes.  ports_in and ports_out are the raw bus: they deliver no
// interrupts (the seam's hw_in and hw_out do that after the access).
#ifndef VANTOR_HOST_PORTS_H
#define VANTOR_HOST_PORTS_H

#include <cstdint>
#include <functional>
#include <vector>

namespace vantor::pc {

using PortRead = std::function<uint8_t(uint16_t port)>;
using PortWrite = std::function<void(uint16_t port, uint8_t value)>;

// Claims ports first .. first + count - 1 (a later claim of a port replaces
// an earlier one).  The functions get the absolute port number.
void ports_map(uint16_t first, uint16_t count, PortRead read, PortWrite write);
// Releases every port (machine_reset does this before the devices map).
void ports_reset();

uint8_t ports_in(uint16_t port);
void ports_out(uint16_t port, uint8_t value);

// A record of every bus access from start to stop, for tests.  Accesses
// made by model code (the BIOS's end of interrupt, say) are on it too.
struct PortAccess {
    bool write;
    uint16_t port;
    uint8_t value;
    bool operator==(const PortAccess&) const = default;
};
void ports_trace_start();
std::vector<PortAccess> ports_trace_stop();

}  // namespace vantor::pc

#endif
