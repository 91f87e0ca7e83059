#include "scripted_peer.h"

#include <algorithm>

void ScriptedPeer::line_byte_from_pc(uint8_t byte, uint32_t bit_rate) {
    received.push_back(byte);
    received_at.push_back(clock_now());
    last_rate = bit_rate;
}

void ScriptedPeer::send(const std::vector<uint8_t>& bytes, uint32_t bit_rate) {
    const Nanoseconds frame = line_frame_time(bit_rate);
    Nanoseconds start = std::max(clock_now(), line_free_at_);
    for (uint8_t byte : bytes) {
        start += frame;
        send_at(start, byte, bit_rate);
    }
}

void ScriptedPeer::send_at(Nanoseconds at, uint8_t byte, uint32_t bit_rate) {
    line_free_at_ = std::max(line_free_at_, at);
    clock_schedule(at, [byte, bit_rate] { line_send_to_pc(byte, bit_rate); });
}
