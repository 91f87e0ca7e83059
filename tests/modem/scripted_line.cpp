#include "scripted_line.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "devices/line.h"
#include "modem_transmitter.h"
#include "wake_up.h"

using namespace vantor::pc;
using namespace vantor::modem;

const std::vector<uint8_t> WAKE_UP = wake_up_bytes(ModemSettings{}.access_code);

ScriptedLine::ScriptedLine(const std::string& options) {
    ModemSettings settings;
    std::string error;
    if (!modem_parse_options(options, settings, error)) throw std::runtime_error(error);
    modem_ = std::make_unique<EmulatedModem>(settings, *this);
}

ScriptedLine::~ScriptedLine() { modem_.reset(); }

ModemTimerId ScriptedLine::schedule(ModemTime at, std::function<void()> action) {
    ModemTimerId id = next_id_++;
    if (at < now_) at = now_;
    events_.emplace(std::make_pair(at, id), std::move(action));
    pending_[id] = at;
    return id;
}

void ScriptedLine::cancel(ModemTimerId id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    events_.erase(std::make_pair(it->second, id));
    pending_.erase(it);
}

void ScriptedLine::transmit(uint8_t byte, uint32_t bit_rate) {
    sent_.push_back({now_, byte, bit_rate});
    if (!flow_control_) return;
    if (byte == 0x13) {
        paused_ = true;
    } else if (byte == 0x11) {
        paused_ = false;
        if (!pc_busy_) pc_start_next();
    } else if (stop_on_report_) {
        // A report ends the transfer, as the program's sender does.
        pc_queue_.clear();
    }
}

uint8_t ScriptedLine::hear(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate, bool* framing_error) {
    return line_garble(byte, sent_rate, receiver_rate, framing_error);
}

void ScriptedLine::log(std::string_view line) {
    log_.emplace_back(line);
    // For a look at what the modem did: VANTOR_MODEM_TEST_LOG=1.
    static const bool echo_log = std::getenv("VANTOR_MODEM_TEST_LOG") != nullptr;
    if (echo_log) std::fprintf(stderr, "modem %.*s\n", static_cast<int>(line.size()), line.data());
}

void ScriptedLine::run_until(ModemTime t) {
    while (!events_.empty() && events_.begin()->first.first <= t) {
        auto it = events_.begin();
        now_ = it->first.first;
        auto action = std::move(it->second);
        pending_.erase(it->first.second);
        events_.erase(it);
        action();
    }
    if (t > now_) now_ = t;
}

void ScriptedLine::run_late_until(ModemTime t) {
    if (t > now_) now_ = t;
    while (!events_.empty() && events_.begin()->first.first <= t) {
        auto it = events_.begin();
        auto action = std::move(it->second);
        pending_.erase(it->first.second);
        events_.erase(it);
        action();
    }
}

bool ScriptedLine::run_until_sent(size_t count, ModemTime limit, size_t from) {
    ModemTime end = now_ + limit;
    while (sent_.size() < from + count) {
        if (events_.empty() || events_.begin()->first.first > end) {
            run_until(end);
            return sent_.size() >= from + count;
        }
        run_until(events_.begin()->first.first);
    }
    return true;
}

void ScriptedLine::send(const std::vector<uint8_t>& bytes, uint32_t rate) {
    for (uint8_t b : bytes) pc_queue_.push_back({b, rate});
    if (!pc_busy_) pc_start_next();
}

void ScriptedLine::send_text(const std::string& text, uint32_t rate) {
    send(std::vector<uint8_t>(text.begin(), text.end()), rate);
}

void ScriptedLine::send_wake_up(uint32_t rate) { send(WAKE_UP, rate); }

void ScriptedLine::pc_start_next() {
    if (pc_queue_.empty() || (flow_control_ && paused_)) return;
    PcByte next = pc_queue_.front();
    pc_queue_.pop_front();
    pc_busy_ = true;
    // A byte sent "without a rate" still takes time on a real line.
    uint32_t pace = next.rate ? next.rate : 57600;
    schedule(now_ + modem_frame_time(pace), [this, next] {
        pc_busy_ = false;
        last_pc_byte_at_ = now_;
        ++pc_bytes_sent_;
        modem_->receive(next.byte, next.rate);
        pc_start_next();
    });
}

std::vector<uint8_t> ScriptedLine::sent_bytes(size_t from) const {
    std::vector<uint8_t> bytes;
    for (size_t i = from; i < sent_.size(); ++i) bytes.push_back(sent_[i].byte);
    return bytes;
}

std::string ScriptedLine::sent_text(size_t from) const {
    std::string text;
    for (size_t i = from; i < sent_.size(); ++i) text += static_cast<char>(sent_[i].byte);
    return text;
}

bool ScriptedLine::logged(const std::string& part) const {
    for (const std::string& line : log_)
        if (line.find(part) != std::string::npos) return true;
    return false;
}
