#include "modem_transmitter.h"

namespace vantor::modem {

ModemTime modem_frame_time(uint32_t bit_rate) {
    return (10 * MODEM_NS_PER_S + bit_rate / 2) / bit_rate;
}

ModemTransmitter::ModemTransmitter(ModemSurroundings& surroundings, LineNoise& noise)
    : surroundings_(surroundings), noise_(noise) {}

ModemTransmitter::~ModemTransmitter() { surroundings_.cancel(timer_); }

void ModemTransmitter::queue(OutgoingByte byte) {
    waiting_.push_back(std::move(byte));
    if (!on_line_ && !timer_) start_next();
}

bool ModemTransmitter::queue_ahead(OutgoingByte byte) {
    if (!waiting_.empty() && waiting_.front().flow_control) {
        // Pushing this one in front would put the two on the line in the
        // reverse order, leaving the sender in the opposite state.
        waiting_.pop_front();
        return false;
    }
    byte.flow_control = true;
    waiting_.push_front(std::move(byte));
    if (on_line_) return true;
    // Idle, or holding a delayed byte back: the flow control byte goes now.
    surroundings_.cancel(timer_);
    start_next();
    return true;
}

void ModemTransmitter::clear() {
    surroundings_.cancel(timer_);
    timer_ = 0;
    waiting_.clear();
    on_line_ = false;
}

void ModemTransmitter::start_next() {
    timer_ = 0;
    if (waiting_.empty()) return;
    ModemTime now = surroundings_.now();
    if (waiting_.front().not_before > now) {
        // Held back: wait for it (a flow control byte queued ahead meanwhile
        // goes at once).
        timer_ = surroundings_.schedule(waiting_.front().not_before, [this] { start_next(); });
        return;
    }
    if (waiting_.front().instead) {
        std::function<void()> instead = std::move(waiting_.front().instead);
        waiting_.pop_front();
        instead();
        return;
    }
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    on_line_ = true;
    timer_ = surroundings_.schedule(now + modem_frame_time(current_.rate), [this] { finish(); });
}

void ModemTransmitter::finish() {
    timer_ = 0;
    on_line_ = false;
    OutgoingByte done = std::move(current_);
    if (!done.silent) {
        ++sent_;
        if (std::optional<uint8_t> byte = noise_.pass(done.byte)) surroundings_.transmit(*byte, done.rate);
    }
    start_next();
    if (done.after) done.after();
}

}  // namespace vantor::modem
