// Normal mode: waiting for a wake-up.  The firmware is a Hayes-style modem
// here: it autobauds on the "AT" that starts each command line, echoes the
// line and answers it once its line end arrives.  The loader only listens
// for the wake-up sequence.  Either way "AT" followed at once by the access
// code opens the download mode; the access code is never echoed.
#include <cstdio>

#include "emulated_modem.h"
#include "modem_crc.h"
#include "modem_values.h"

namespace vantor::modem {

namespace {
// Rates an autobauding receiver can lock on to.
constexpr uint32_t LOWEST_RATE = 50;
constexpr uint32_t HIGHEST_RATE = 4'000'000;
// Longest command line kept; a longer one is answered ERROR.
constexpr size_t MAX_LINE = 255;

bool is_letter(uint8_t c, char upper) { return c == static_cast<uint8_t>(upper) || c == static_cast<uint8_t>(upper + 32); }
}  // namespace

void EmulatedModem::enter_idle(const std::string& why) {
    cancel_timers();
    set_mode(ModemMode::Idle);
    buffer_clear();
    reset_line();
    parser_.reset();
    xoff_for_buffer_ = false;
    xoff_for_fault_ = false;
    xoff_sent_ = false;
    env_.cancel(xoff_release_timer_);
    xoff_release_timer_ = 0;
    log(why + "; waiting for a wake-up (" +
        (running_ == RunningProgram::Loader ? "loader" : "firmware, command mode") + ")");
}

void EmulatedModem::reset_line() {
    line_state_ = LineState::WaitA;
    line_.clear();
    held_.clear();
    line_overflow_ = false;
}

void EmulatedModem::receive_idle(uint8_t byte, uint32_t rate) {
    if (config_mode_ && running_ == RunningProgram::Firmware) {
        if (input_faults(FaultPhase::Config, ModemStep::Config, config_index_++, byte) != InputFate::Keep)
            return;
    }
    buffer_push({byte, rate, arrival_});
}

void EmulatedModem::echo_char(uint8_t c) {
    if (running_ == RunningProgram::Firmware && interpreter_.echo()) send_plain(c, current_rate_);
}

void EmulatedModem::consume_command_byte(Received item) {
    // A broken wake-up (binary bytes after "AT", no line end) must not
    // swallow the next one: after a quiet spell such a line is dropped.  A
    // line of plain text stays, for a person typing slowly at a terminal.
    bool binary = !held_.empty();
    for (char c : line_) binary = binary || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E;
    if (line_state_ != LineState::WaitA && binary && item.at - line_last_at_ > settings_.handshake_timeout) {
        log("unfinished binary command line dropped after " + modem_format_duration(item.at - line_last_at_) +
            " of silence");
        reset_line();
    }
    line_last_at_ = item.at;
    // Faults on the wake-up line count its bytes from the 'A'.
    uint64_t position = line_state_ == LineState::WaitA ? 0 : line_.size() + held_.size();
    InputFate fate = input_faults(expected_phase(), ModemStep::Wakeup, position, item.byte);
    if (fate != InputFate::Keep) return;

    if (line_state_ == LineState::WaitA) {
        // The autobaud detector times the start bit and the first data bits
        // of an 'A' (or 'a'), at whatever rate it comes.
        if (!is_letter(item.byte, 'A')) {
            ignore("outside a command line");
            return;
        }
        if (item.rate == 0) {
            // A link that carries no rate: the line's own settings, when
            // it has any (the program sets a pty's to its rate), are
            // surer than the rate setting.
            const uint32_t line_rate = line_rate_source_ ? line_rate_source_() : 0;
            const bool usable = line_rate >= LOWEST_RATE && line_rate <= HIGHEST_RATE;
            current_rate_ = usable ? line_rate : settings_.rate;
            rate_from_ = usable ? "the line's settings" : "assumed (the rate setting)";
        } else if (item.rate >= LOWEST_RATE && item.rate <= HIGHEST_RATE) {
            current_rate_ = item.rate;
            rate_from_ = "the bytes' own rate";
        } else {
            ignore("at a rate the autobaud detector cannot lock on to");
            return;
        }
        flush_ignored();
        line_ = static_cast<char>(item.byte);
        line_state_ = LineState::GotA;
        echo_char(item.byte);
        return;
    }

    bool framing_error = false;
    uint8_t c = hear(item, current_rate_, &framing_error);
    if (line_state_ == LineState::GotA) {
        if (is_letter(c, 'T') && !framing_error) {
            line_ += static_cast<char>(c);
            line_state_ = LineState::InLine;
            echo_char(c);
        } else if (is_letter(c, 'A') && !framing_error) {
            line_ = static_cast<char>(c);
            echo_char(c);
        } else {
            reset_line();
        }
        return;
    }

    // In the line.  Right after "AT" the bytes of the access code are held
    // back until the whole code has come, or until a byte breaks it off.
    const auto& code = settings_.access_code;
    if (line_.size() == 2 && held_.size() < code.size() && c == code[held_.size()] && !framing_error) {
        held_.push_back(c);
        if (held_.size() == code.size()) wake_up();
        return;
    }
    if (!held_.empty()) {
        for (uint8_t h : held_) {
            line_ += static_cast<char>(h);
            echo_char(h);
        }
        held_.clear();
    }
    if (c == interpreter_.line_end()) {
        echo_char(c);
        execute_line(item.at);
        return;
    }
    if (c == interpreter_.backspace()) {
        if (line_.size() > 2) {
            line_.pop_back();
            echo_char(c);
        }
        return;
    }
    if (line_.size() < MAX_LINE + 2) line_ += static_cast<char>(c);
    else line_overflow_ = true;
    echo_char(c);
}

void EmulatedModem::execute_line(ModemTime arrived) {
    std::string command = line_.substr(2);
    bool overflow = line_overflow_;
    reset_line();
    if (running_ == RunningProgram::Loader) {
        log("the loader ignores the command line AT" + command);
        return;
    }
    std::string answer = overflow ? interpreter_.error_answer() : interpreter_.execute(command);
    charge(arrived, settings_.command_time);
    CommandSummary entry{now(), command, answer};
    // The firmware answers a line before it reads the next one.  An answer
    // due now is queued at once, so the consumer's wait for answers to
    // leave counts it before the next line is taken; a later one is queued
    // when the consumer, busy until then, takes the next line.
    if (busy_until_ <= now()) {
        send_answer(std::move(entry));
        return;
    }
    uint64_t epoch = epoch_;
    mode_timer_ = env_.schedule(busy_until_, [this, epoch, entry]() mutable {
        mode_timer_ = 0;
        if (epoch != epoch_) return;
        send_answer(std::move(entry));
    });
}

void EmulatedModem::send_answer(CommandSummary entry) {
    send_text(entry.answer, current_rate_);
    std::string shown;
    for (char c : entry.answer) {
        if (c == '\r') shown += "\\r";
        else if (c == '\n') shown += "\\n";
        else shown += c;
    }
    log("command AT" + entry.line + " answered \"" + shown + "\"");
    entry.at = now();
    // Kept for the summary, which is written when the session ends:
    // writing it per command would cost a whole summary per line.
    session_note_command(current(), std::move(entry));
}

std::string EmulatedModem::information(unsigned n) const {
    char text[64];
    switch (n) {
        case 0: return settings_.ident;
        case 1:
            // The check value of the upper region as it stands.
            std::snprintf(text, sizeof text, "%04X",
                          modem_flash_crc(flash_, FLASH_UPPER_FIRST, FLASH_UPPER_LAST));
            return text;
        case 2: return "OK";
        case 3:
            std::snprintf(text, sizeof text, "platform %u, country %u", settings_.platform, settings_.country);
            return text;
        default: return "";
    }
}

void EmulatedModem::wake_up() {
    reset_line();
    bool pause_in_force = xoff_sent_;
    cancel_timers();
    set_mode(ModemMode::WakeupReply);
    buffer_clear();
    xoff_for_buffer_ = xoff_for_fault_ = xoff_sent_ = false;
    if (pause_in_force) transmitter_.queue_ahead(outgoing(0x11, current_rate_));

    HandshakeSummary entry;
    entry.at = now();
    entry.bit_rate = current_rate_;
    entry.bit_rate_from = rate_from_;
    entry.expected_phase = std::string(modem_phase_name(expected_phase()));
    session_note_handshake(current(), entry);
    log("wake-up sequence at " + std::to_string(current_rate_) + " bit/s, " + rate_from_ + " (" +
        (running_ == RunningProgram::Loader ? "loader" : "firmware") + "): replying " +
        modem_format_byte(settings_.reply));
    emit(expected_phase(), ModemStep::Wakeup, 0, settings_.reply, current_rate_,
         now() + settings_.wakeup_delay, [this] { enter_probe_wait(); });
}

}  // namespace vantor::modem
