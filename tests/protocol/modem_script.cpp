#include "modem_script.h"

#include <algorithm>

#include "payload/image.h"
#include "wake_up.h"

namespace {

uint32_t listening_rate(ScriptedModem::State state, uint32_t chosen_rate) {
    return state == ScriptedModem::State::Probe ? PROBE_RATE : chosen_rate;
}

}  // namespace

void ScriptedModem::line_byte_from_pc(uint8_t byte, uint32_t bit_rate) {
    heard.push_back({byte, bit_rate, clock_now(), state_});
    if (script.deaf) return;
    bool framing_error = false;
    const uint8_t value =
        line_garble(byte, bit_rate, listening_rate(state_, chosen_rate_), &framing_error);
    if (framing_error) return;
    switch (state_) {
    case State::WakeUp: hear_wake_up(value); break;
    case State::Probe: hear_probe(value); break;
    case State::Phase: hear_phase(value); break;
    case State::Image: hear_image(value); break;
    case State::Command: hear_command(value); break;
    case State::Erasing:
    case State::Done: break;
    }
}

void ScriptedModem::send(const std::vector<uint8_t>& bytes, uint32_t rate, Nanoseconds delay,
                         std::function<void()> on_arrival) {
    const Nanoseconds frame = line_frame_time(rate);
    Nanoseconds at = std::max(clock_now() + delay, line_free_at_);
    for (uint8_t byte : bytes) {
        at += frame;
        if (on_arrival) {
            clock_schedule(at, std::move(on_arrival));
            on_arrival = nullptr;
        }
        clock_schedule(at, [byte, rate] { line_send_to_pc(byte, rate); });
    }
    line_free_at_ = at;
}

void ScriptedModem::expect_image(size_t length) {
    script.image_length = length;
    state_ = State::Image;
}

std::vector<uint8_t> ScriptedModem::heard_in(State state) const {
    std::vector<uint8_t> bytes;
    for (const auto& h : heard)
        if (h.state == state) bytes.push_back(h.byte);
    return bytes;
}

std::vector<uint8_t> ScriptedModem::all_heard() const {
    std::vector<uint8_t> bytes;
    for (const auto& h : heard) bytes.push_back(h.byte);
    return bytes;
}

void ScriptedModem::hear_wake_up(uint8_t byte) {
    static const std::vector<uint8_t> sequence = carried_wake_up();
    recent_.push_back(byte);
    if (recent_.size() > sequence.size()) recent_.erase(recent_.begin());
    if (recent_ != sequence) return;
    recent_.clear();
    state_ = State::Probe;
    if (!script.answer_wake_up) return;
    send(script.before_wake_up_reply, chosen_rate_, script.wake_up_reply_delay);
    send({script.wake_up_reply}, chosen_rate_);
}

void ScriptedModem::hear_probe(uint8_t byte) {
    if (byte != 0x51) return;
    state_ = State::Phase;
    send(script.at_probe_rate, PROBE_RATE, script.at_probe_rate_delay);
    if (!script.echo) return;
    send(script.before_echo, script.echo_rate, script.echo_delay);
    send({0x51}, script.echo_rate);
    send(script.identity, chosen_rate_, script.identity_delay);
}

void ScriptedModem::hear_phase(uint8_t byte) {
    phase_bytes.push_back(byte);
    if (phase_bytes.size() == 1 && byte == 0x00) {
        state_ = State::Done;
        return;
    }
    if (phase_bytes.size() < 3) return;
    state_ = script.image_length > 0 ? State::Image : State::Erasing;
    for (size_t i = 0; i < script.status_bytes.size(); ++i) {
        const Nanoseconds delay = i < script.status_delays.size() ? script.status_delays[i] : 0;
        send({script.status_bytes[i]}, chosen_rate_, delay);
    }
}

void ScriptedModem::hear_image(uint8_t byte) {
    image.push_back(byte);
    image_at.push_back(clock_now());
    for (const auto& action : script.actions) {
        if (action.after_bytes != image.size()) continue;
        if (action.bytes.empty()) {
            if (action.on_arrival) action.on_arrival();
            continue;
        }
        send(action.bytes, chosen_rate_, action.delay, action.on_arrival);
    }
    if (image.size() == script.image_length) {
        state_ = State::Done;
        if (script.verdict) send({*script.verdict}, chosen_rate_, script.verdict_delay);
    }
}

void ScriptedModem::hear_command(uint8_t byte) {
    ++command_bytes_;
    if (command_bytes_ == script.xoff_after_command_bytes) {
        send({0x13}, chosen_rate_);
        if (script.xon_after != 0) send({0x11}, chosen_rate_, script.xon_after);
    }
    command_.push_back(static_cast<char>(byte));
    if (byte != '\r') return;
    commands.push_back(command_);
    command_.clear();
    if (script.answer_commands) answer_command(commands.back());
}

void ScriptedModem::answer_command(const std::string& command) {
    std::string text = script.echo_commands ? command : std::string();
    text += script.answer;
    for (size_t i = 0; i < text.size(); ++i) {
        send({static_cast<uint8_t>(text[i])}, chosen_rate_,
             script.answer_delay + i * script.answer_spacing);
    }
}
