// The port bus: a flat table from port number to the device that claimed
// it, so a port access costs one array read and one call.
#include "devices/ports.h"

#include <utility>

#include "devices/model_fault.h"

namespace vantor::pc {

namespace {

constexpr uint32_t PORT_COUNT = 0x10000;
constexpr uint16_t UNCLAIMED = 0;
constexpr uint8_t FLOATING_BUS = 0xFF;

struct PortDevice {
    PortRead read;
    PortWrite write;
};

struct PortBus {
    uint16_t owner[PORT_COUNT] = {};  // index into devices; 0 = unclaimed
    // Slot 0 holds a placeholder with empty functions, so that index 0 can mean unclaimed; claims
    // start at index 1.
    std::vector<PortDevice> devices = std::vector<PortDevice>(1);
    bool tracing = false;
    std::vector<PortAccess> trace;
};

PortBus bus;

}  // namespace

void ports_map(uint16_t first, uint16_t count, PortRead read, PortWrite write) {
    // The new index is the current size and must fit the 16-bit owner table, so 65535 is the last
    // one. A replaced claim keeps its slot until ports_reset.
    if (bus.devices.size() > UINT16_MAX) model_fault("too many port claims since the last reset");
    bus.devices.push_back(PortDevice{std::move(read), std::move(write)});
    const uint16_t index = static_cast<uint16_t>(bus.devices.size() - 1);
    // Counting in 32 bits keeps a range from wrapping to port 0: first FFFFh with count 2 claims
    // FFFFh alone.
    for (uint32_t port = first; port < uint32_t{first} + count && port < PORT_COUNT; ++port) {
        bus.owner[port] = index;
    }
}

void ports_reset() {
    for (uint16_t& owner : bus.owner) owner = UNCLAIMED;
    bus.devices.resize(1);
    bus.tracing = false;
    bus.trace.clear();
}

uint8_t ports_in(uint16_t port) {
    const uint16_t owner = bus.owner[port];
    const uint8_t value = owner == UNCLAIMED ? FLOATING_BUS : bus.devices[owner].read(port);
    if (bus.tracing) bus.trace.push_back(PortAccess{false, port, value});
    return value;
}

void ports_out(uint16_t port, uint8_t value) {
    // Recorded before the device runs, so accesses its handler makes follow this one in the trace.
    // A read is recorded afterwards, once its value is known.
    if (bus.tracing) bus.trace.push_back(PortAccess{true, port, value});
    const uint16_t owner = bus.owner[port];
    if (owner != UNCLAIMED) bus.devices[owner].write(port, value);
}

void ports_trace_start() {
    bus.trace.clear();
    bus.tracing = true;
}

std::vector<PortAccess> ports_trace_stop() {
    bus.tracing = false;
    return std::exchange(bus.trace, {});
}

}  // namespace vantor::pc
