// A test-side far end of the serial line: records every byte the PC sends
// (with the virtual time its stop bit ended) and sends bytes towards the PC
// at chosen moments, as a device on the cable would.
#ifndef VANTOR_TESTS_SERIAL_SCRIPTED_PEER_H
#define VANTOR_TESTS_SERIAL_SCRIPTED_PEER_H

#include <cstdint>
#include <vector>

#include "devices/clock.h"
#include "devices/line.h"

using namespace vantor::pc;

class ScriptedPeer : public LineEndpoint {
public:
    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override;

    // Sends `bytes` back to back at `bit_rate`, the first starting now: each
    // reaches the PC when its stop bit ends, one frame time after the last.
    void send(const std::vector<uint8_t>& bytes, uint32_t bit_rate);
    // One byte whose stop bit ends at time `at`.
    void send_at(Nanoseconds at, uint8_t byte, uint32_t bit_rate);

    std::vector<uint8_t> received;
    std::vector<Nanoseconds> received_at;
    uint32_t last_rate = 0;

private:
    Nanoseconds line_free_at_ = 0;  // when our own transmitter is idle again
};

#endif
