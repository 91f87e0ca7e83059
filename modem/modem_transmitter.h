// The modem's transmitter: bytes leave one frame time (10 bits: start,
// eight data, stop) apart at the rate each was queued with, the way a UART
// shifts them out.  XON and XOFF go ahead of bytes still waiting, but never
// interrupt the byte on the line.
#ifndef VANTOR_MODEM_MODEM_TRANSMITTER_H
#define VANTOR_MODEM_MODEM_TRANSMITTER_H

#include <cstdint>
#include <deque>
#include <functional>

#include "line_noise.h"
#include "modem_surroundings.h"

namespace vantor::modem {

// 8N1: ten bit times per byte (bit_rate is never 0: the settings see to it).
ModemTime modem_frame_time(uint32_t bit_rate);

struct OutgoingByte {
    uint8_t byte = 0;
    uint32_t rate = 0;
    bool silent = false;          // takes its frame time but puts nothing on the line
    bool flow_control = false;    // an XON or XOFF queued ahead of the data
    ModemTime not_before = 0;     // held back until then
    std::function<void()> after;  // runs once the byte's stop bit has ended
    // When set, runs at the moment the byte would start, in its place (a
    // modem that hangs just then); nothing goes on the line.
    std::function<void()> instead;
};

// A byte to send at `rate`, no sooner than `not_before`.
inline OutgoingByte outgoing(uint8_t byte, uint32_t rate, ModemTime not_before = 0) {
    OutgoingByte out;
    out.byte = byte;
    out.rate = rate;
    out.not_before = not_before;
    return out;
}

class ModemTransmitter {
public:
    ModemTransmitter(ModemSurroundings& surroundings, LineNoise& noise);
    ~ModemTransmitter();

    void queue(OutgoingByte byte);
    // Flow control: next after the byte on the line.  XON and XOFF alternate,
    // so one that finds the opposite still waiting cancels it instead: the
    // line then last carried the state both callers meant.  True when it
    // was queued, false when it cancelled the opposite one.
    bool queue_ahead(OutgoingByte byte);
    // Forgets every waiting byte and the one on the line (its `after` does
    // not run): a modem that hangs or restarts.
    void clear();
    bool idle() const { return !on_line_ && waiting_.empty(); }
    // Bytes queued behind the one on the line.
    size_t waiting() const { return waiting_.size(); }

    uint64_t sent() const { return sent_; }

private:
    void start_next();
    void finish();

    ModemSurroundings& surroundings_;
    LineNoise& noise_;
    std::deque<OutgoingByte> waiting_;
    bool on_line_ = false;
    OutgoingByte current_;
    ModemTimerId timer_ = 0;
    uint64_t sent_ = 0;
};

}  // namespace vantor::modem

#endif
