// The emulated modem's plumbing: the receive path, the receive buffer with
// its XON/XOFF pacing, sending through the fault plan, hangs, connections
// and the summary.  The protocol steps live in modem_command_mode.cpp,
// modem_handshake.cpp and modem_download.cpp.
#include "emulated_modem.h"

#include <algorithm>
#include <cstdio>

#include "modem_values.h"

namespace vantor::modem {

namespace {
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
// An XOFF written later than this after its frame could have ended is
// logged.
constexpr ModemTime LATE_XOFF_LOGGED = MODEM_NS_PER_MS;
}  // namespace

std::string_view modem_mode_name(ModemMode mode) {
    switch (mode) {
        case ModemMode::Idle: return "idle";
        case ModemMode::WakeupReply: return "wake-up reply";
        case ModemMode::ProbeWait: return "waiting for the probe";
        case ModemMode::EchoPending: return "echo and identity";
        case ModemMode::PhaseWait: return "waiting for the phase byte";
        case ModemMode::Erasing: return "erasing";
        case ModemMode::Streaming: return "receiving the image";
        case ModemMode::Calculating: return "calculating the CRC";
        case ModemMode::Restarting: return "restarting";
        case ModemMode::Silent: return "silent";
        case ModemMode::Disconnected: return "disconnected";
    }
    return "?";
}

EmulatedModem::EmulatedModem(const ModemSettings& settings, ModemSurroundings& surroundings)
    : settings_(settings),
      env_(surroundings),
      noise_(settings.noise, settings.noise_key),
      transmitter_(surroundings, noise_),
      interpreter_(settings.echo, [this](unsigned n) { return information(n); }),
      current_rate_(settings.rate) {
    for (const Fault& fault : settings_.faults) faults_.add(fault);
    sessions_.emplace_back();
    sessions_.back().started = env_.now();
    for (const std::string& warning : modem_settings_warnings(settings_)) log("warning: " + warning);
}

EmulatedModem::~EmulatedModem() {
    cancel_timers();
    env_.cancel(xoff_release_timer_);
    env_.cancel(restart_timer_);
}

// ---- plumbing ------------------------------------------------------------

void EmulatedModem::log(const std::string& text) {
    env_.log(modem_format_seconds(env_.now()) + "  " + text);
}

void EmulatedModem::set_mode(ModemMode mode) {
    flush_ignored();
    mode_ = mode;
    ++epoch_;
}

void EmulatedModem::cancel_timers() {
    env_.cancel(mode_timer_);
    env_.cancel(gap_timer_);
    env_.cancel(watchdog_timer_);
    env_.cancel(consumer_timer_);
    mode_timer_ = gap_timer_ = watchdog_timer_ = consumer_timer_ = 0;
}

void EmulatedModem::ignore(const char* why) {
    ++current().bytes_ignored;
    if (ignoring_ != why) {
        // The first of a run is logged at once, the count when it ends.
        flush_ignored();
        ignoring_ = why;
        log(std::string("ignoring bytes ") + why);
    }
    ++ignored_count_;
}

void EmulatedModem::flush_ignored() {
    if (ignoring_ && ignored_count_)
        log("ignored " + std::to_string(ignored_count_) + " byte(s) " + ignoring_);
    ignoring_ = nullptr;
    ignored_count_ = 0;
}

uint8_t EmulatedModem::hear(const Received& item, uint32_t listen_rate, bool* framing_error) {
    *framing_error = false;
    if (item.rate == 0 || item.rate == listen_rate) return item.byte;
    return env_.hear(item.byte, item.rate, listen_rate, framing_error);
}

void EmulatedModem::fault_fired(const Fault& fault, const std::string& what) {
    log("fault " + fault.text + ": " + what);
    current().faults_fired.push_back(fault.text);
}

// ---- sending -------------------------------------------------------------

void EmulatedModem::send_plain(uint8_t byte, uint32_t rate) {
    transmitter_.queue(outgoing(byte, rate));
}

void EmulatedModem::send_text(const std::string& text, uint32_t rate) {
    for (char c : text) send_plain(static_cast<uint8_t>(c), rate);
}

void EmulatedModem::emit(FaultPhase phase, ModemStep step, uint64_t index, uint8_t byte,
                         uint32_t rate, ModemTime not_before, std::function<void()> after) {
    if (index == 0) ++occurrence_;
    std::string where = std::string(modem_phase_name(phase)) + "." + std::string(modem_step_name(step)) +
                        ":" + std::to_string(index);
    // Silence and hanging up happen when the byte would have gone out.
    for (FaultKind kind : {FaultKind::Silence, FaultKind::Drop}) {
        Fault* f = faults_.take(phase, step, index, occurrence_, {kind});
        if (!f) continue;
        std::string text = f->text;
        std::string what = (kind == FaultKind::Silence ? "silent instead of sending " : "hanging up instead of sending ") +
                           modem_format_byte(byte) + " at " + where;
        uint64_t epoch = epoch_;
        OutgoingByte hang = outgoing(byte, rate, not_before);
        hang.instead = [this, epoch, kind, text, what] {
            if (epoch != epoch_) return;
            log("fault " + text + ": " + what);
            current().faults_fired.push_back(text);
            if (kind == FaultKind::Silence) go_silent("fault");
            else drop_connection("fault");
        };
        transmitter_.queue(std::move(hang));
        return;
    }
    OutgoingByte out = outgoing(byte, rate, not_before);
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Replace})) {
        fault_fired(*f, "sending " + modem_format_byte(f->byte) + " instead of " + modem_format_byte(byte) +
                            " at " + where);
        out.byte = f->byte;
    }
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Omit})) {
        fault_fired(*f, "not sending " + modem_format_byte(byte) + " at " + where);
        out.silent = true;
    }
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Rate})) {
        fault_fired(*f, "sending " + modem_format_byte(out.byte) + " at " + std::to_string(f->rate) +
                            " bit/s instead of " + std::to_string(rate) + " at " + where);
        out.rate = f->rate;
    }
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Delay})) {
        fault_fired(*f, "holding " + modem_format_byte(out.byte) + " back for " +
                            modem_format_duration(*f->duration) + " at " + where);
        out.not_before = std::max(not_before, now()) + *f->duration;
    }
    uint64_t epoch = epoch_;
    out.after = [this, epoch, after = std::move(after)] {
        if (epoch == epoch_ && after) after();
    };
    transmitter_.queue(std::move(out));
}

EmulatedModem::InputFate EmulatedModem::input_faults(FaultPhase phase, ModemStep step, uint64_t index,
                                                     uint8_t& byte) {
    if (faults_.empty()) return InputFate::Keep;
    std::string where = std::string(modem_phase_name(phase)) +
                        (step == ModemStep::Config ? "" : "." + std::string(modem_step_name(step))) + ":" +
                        std::to_string(index);
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Lose})) {
        fault_fired(*f, modem_format_byte(byte) + " lost on the line at " + where);
        return InputFate::Lost;
    }
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Flip})) {
        uint8_t flipped = static_cast<uint8_t>(byte ^ f->byte);
        fault_fired(*f, modem_format_byte(byte) + " arrives as " + modem_format_byte(flipped) + " at " + where);
        byte = flipped;
    }
    // On steps where the modem also sends, silence and drop act there.
    bool hang_here = !modem_fault_acts_on_output(FaultKind::Silence, step);
    if (Fault* f = hang_here ? faults_.take(phase, step, index, occurrence_, {FaultKind::Silence}) : nullptr) {
        fault_fired(*f, "going silent at " + where);
        go_silent("fault");
        return InputFate::Taken;
    }
    if (Fault* f = hang_here ? faults_.take(phase, step, index, occurrence_, {FaultKind::Drop}) : nullptr) {
        fault_fired(*f, "hanging up at " + where);
        drop_connection("fault");
        return InputFate::Taken;
    }
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Send})) {
        fault_fired(*f, "sending " + modem_format_byte(f->byte) + " at " + where);
        send_plain(f->byte, current_rate_);
    }
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Xoff})) {
        fault_fired(*f, f->duration ? "XOFF for " + modem_format_duration(*f->duration) + " at " + where
                                    : "XOFF for good at " + where);
        xoff_for_fault_ = true;
        update_flow();
        env_.cancel(xoff_release_timer_);
        xoff_release_timer_ = 0;
        if (f->duration)
            xoff_release_timer_ = env_.schedule(now() + *f->duration, [this] { release_fault_xoff(); });
        else
            arm_watchdog();
    }
    if (Fault* f = faults_.take(phase, step, index, occurrence_, {FaultKind::Report})) {
        fault_fired(*f, "reporting " + modem_format_byte(f->byte) + " at " + where);
        if (step == ModemStep::Stream) {
            stream_fail(f->byte, "fault report", "fault");
        } else {
            send_plain(f->byte, current_rate_);
            reset_line();
        }
        return InputFate::Taken;
    }
    return InputFate::Keep;
}

// ---- receive path --------------------------------------------------------

void EmulatedModem::receive(uint8_t byte, uint32_t bit_rate) { receive_at(byte, bit_rate, now()); }

void EmulatedModem::receive_at(uint8_t byte, uint32_t bit_rate, ModemTime arrived, ModemTime read_at) {
    arrival_ = std::min(arrived, now());
    arrival_read_ = read_at == MODEM_NO_TIME ? arrival_ : std::min(read_at, now());
    if (mode_ == ModemMode::Disconnected) {
        ignore("while disconnected");
        return;
    }
    if (noise_.active()) {
        std::optional<uint8_t> passed = noise_.pass(byte);
        if (!passed) return;
        byte = *passed;
    }
    ++current().bytes_received;
    switch (mode_) {
        case ModemMode::Idle: receive_idle(byte, bit_rate); break;
        case ModemMode::ProbeWait: receive_probe(byte, bit_rate); break;
        case ModemMode::PhaseWait: receive_phase(byte, bit_rate); break;
        case ModemMode::Streaming: receive_stream(byte, bit_rate); break;
        case ModemMode::WakeupReply:
        case ModemMode::EchoPending: ignore("during the handshake"); break;
        case ModemMode::Erasing: ignore("while erasing"); break;
        case ModemMode::Calculating:
            ++phase().bytes_after_end;
            ignore("after the end record");
            break;
        case ModemMode::Restarting: ignore("while restarting"); break;
        case ModemMode::Silent:
            ignore("while silent");
            arm_watchdog();
            break;
        case ModemMode::Disconnected: break;
    }
}

uint32_t EmulatedModem::listening_rate() const {
    return mode_ == ModemMode::ProbeWait ? settings_.probe_rate : current_rate_;
}

// ---- receive buffer and flow control -------------------------------------

void EmulatedModem::buffer_push(const Received& item) {
    if (xoff_sent_ && came_before_xoff()) ++before_xoff_left_;
    if (rx_buffer_.size() >= settings_.buffer + before_xoff_left_) {
        if (mode_ == ModemMode::Streaming) ++phase().overruns;
        ignore("because the receive buffer was full (overrun)");
        return;
    }
    rx_buffer_.push_back(item);
    if (mode_ == ModemMode::Streaming && rx_buffer_.size() > phase().buffer_peak)
        phase().buffer_peak = rx_buffer_.size();
    update_flow();
    // A consumer whose wake-up is overdue (the host was slow to run us)
    // takes the new byte at once instead of letting the buffer fill.
    if (consumer_timer_ && now() >= busy_until_) {
        env_.cancel(consumer_timer_);
        consumer_timer_ = 0;
    }
    if (!consumer_timer_) run_consumer();
}

void EmulatedModem::buffer_clear() {
    rx_buffer_.clear();
    env_.cancel(consumer_timer_);
    consumer_timer_ = 0;
    busy_until_ = now();
}

void EmulatedModem::run_consumer() {
    consumer_timer_ = 0;
    while (!rx_buffer_.empty()) {
        if (mode_ == ModemMode::Idle) hold_while_answers_wait();
        if (now() < busy_until_) {
            consumer_timer_ = env_.schedule(busy_until_, [this] { run_consumer(); });
            return;
        }
        Received item = rx_buffer_.front();
        rx_buffer_.pop_front();
        update_flow();
        uint64_t epoch = epoch_;
        if (mode_ == ModemMode::Streaming) consume_stream_byte(item);
        else if (mode_ == ModemMode::Idle) consume_command_byte(item);
        if (epoch != epoch_) return;  // the mode changed; it dealt with the rest
    }
}

void EmulatedModem::hold_while_answers_wait() {
    // The firmware answers a line before it reads the next one, so a PC
    // that sends command lines faster than the answers can leave fills the
    // receive buffer (and is paced by XOFF, or loses bytes), as on the real
    // modem, instead of piling up answers without end.
    size_t waiting = transmitter_.waiting();
    if (waiting <= MODEM_ANSWER_BACKLOG) return;
    ModemTime drained = now() + modem_frame_time(current_rate_) * (waiting - MODEM_ANSWER_BACKLOG);
    busy_until_ = std::max(busy_until_, drained);
}

void EmulatedModem::update_flow() {
    size_t fill = rx_buffer_.size();
    if (!xoff_for_buffer_ && fill >= settings_.xoff_at) xoff_for_buffer_ = true;
    else if (xoff_for_buffer_ && fill <= settings_.xon_at) xoff_for_buffer_ = false;
    bool want_pause = xoff_for_buffer_ || xoff_for_fault_;
    if (want_pause == xoff_sent_) return;
    xoff_sent_ = want_pause;
    before_xoff_left_ = 0;
    OutgoingByte flow = outgoing(want_pause ? XOFF : XON, current_rate_);
    if (want_pause) flow.after = [this] { xoff_written(); };
    // An XOFF that only cancels the XON still waiting leaves the earlier
    // XOFF in force, with its times.
    const ModemTime queued_at = now();
    if (transmitter_.queue_ahead(std::move(flow)) && want_pause) {
        xoff_queued_at_ = queued_at;
        xoff_written_at_ = MODEM_NO_TIME;
    }
    bool streaming = mode_ == ModemMode::Streaming;
    uint64_t count = 0;
    if (want_pause) {
        if (streaming) count = ++phase().xoff_count;
    } else {
        if (streaming) count = ++phase().xon_count;
        arm_gap_timer();
    }
    // A slow flash can pace thousands of times a phase: log the first few.
    constexpr uint64_t LOGGED_PER_PHASE = 8;
    if (!streaming || count <= LOGGED_PER_PHASE)
        log(std::string(want_pause ? "XOFF" : "XON") + " with " + std::to_string(fill) +
            " byte(s) in the receive buffer" +
            (xoff_for_fault_ ? " (fault)" : ""));
    else if (count == LOGGED_PER_PHASE + 1 && want_pause)
        log("further XOFF/XON of this phase not logged");
}

bool EmulatedModem::came_before_xoff() {
    if (arrival_read_ < xoff_queued_at_) return true;
    const ModemTime frame = modem_frame_time(current_rate_);
    // Not written yet: it can start on the sender's side no sooner than a
    // frame before now.
    const ModemTime written = xoff_written_at_ == MODEM_NO_TIME ? now() : xoff_written_at_;
    const ModemTime start = std::max(xoff_queued_at_, written > frame ? written - frame : 0);
    return arrival_ < start;
}

void EmulatedModem::xoff_written() {
    xoff_written_at_ = now();
    // A real UART's XOFF ends a frame after it is queued; one the host kept
    // back for longer is worth a line in the log, as the cause of what
    // arrives meanwhile.
    const ModemTime due = xoff_queued_at_ + modem_frame_time(current_rate_);
    if (xoff_written_at_ <= due + LATE_XOFF_LOGGED) return;
    char line[160];
    std::snprintf(line, sizeof line,
                  "XOFF left %.1f ms late (the host ran the modem late): bytes that came before it could leave "
                  "take none of the room above the XOFF mark",
                  static_cast<double>(xoff_written_at_ - due) / MODEM_NS_PER_MS);
    log(line);
}

void EmulatedModem::release_fault_xoff() {
    xoff_release_timer_ = 0;
    if (!xoff_for_fault_) return;
    log("fault XOFF released: XON");
    xoff_for_fault_ = false;
    update_flow();
}

// ---- hangs and connections -----------------------------------------------

void EmulatedModem::go_silent(const std::string& why) {
    log("silent (" + why + "): deaf and mute until the line has been quiet for " +
        modem_format_duration(settings_.watchdog));
    cancel_timers();
    set_mode(ModemMode::Silent);
    transmitter_.clear();
    buffer_clear();
    arm_watchdog();
}

void EmulatedModem::arm_watchdog() {
    env_.cancel(watchdog_timer_);
    uint64_t epoch = epoch_;
    watchdog_timer_ = env_.schedule(now() + settings_.watchdog, [this, epoch] {
        watchdog_timer_ = 0;
        if (epoch != epoch_) return;
        enter_idle("watchdog: the line has been quiet for " + modem_format_duration(settings_.watchdog) +
                   " in mode '" + std::string(modem_mode_name(mode_)) + "'");
    });
}

void EmulatedModem::drop_connection(const std::string& why) {
    log("hanging up (" + why + ")");
    env_.cancel(restart_timer_);
    restart_timer_ = 0;
    cancel_timers();
    transmitter_.clear();
    buffer_clear();
    set_mode(ModemMode::Disconnected);
    end_session("dropped by the modem");
    env_.drop_connection();
    if (session_changed_files()) env_.state_changed();
}

void EmulatedModem::end_session(const std::string& reason) {
    SessionSummary& s = current();
    if (s.ended) return;
    s.ended = now();
    s.end_reason = reason;
}

void EmulatedModem::connect() {
    cancel_timers();
    transmitter_.clear();
    buffer_clear();
    env_.cancel(xoff_release_timer_);
    xoff_release_timer_ = 0;
    SessionSummary& s = current();
    bool unused = !s.ended && s.bytes_received == 0 && s.handshakes.empty() && s.commands.empty();
    if (unused) {
        s.started = now();
    } else {
        end_session("connection closed");
        if (sessions_.size() == MODEM_SESSIONS_KEPT) {
            sessions_.erase(sessions_.begin());
            ++sessions_left_out_;
        }
        sessions_.emplace_back();
        sessions_.back().started = now();
    }
    noise_lost_base_ = noise_.lost();
    noise_flipped_base_ = noise_.flipped();
    sent_base_ = transmitter_.sent();
    if (restart_timer_) {
        // Still booting: the new connection finds the modem deaf a while.
        set_mode(ModemMode::Restarting);
        log("connected while restarting");
        return;
    }
    current_rate_ = settings_.rate;
    enter_idle("connected");
}

void EmulatedModem::disconnect(std::string_view reason) {
    log("connection gone: " + std::string(reason));
    cancel_timers();
    transmitter_.clear();
    buffer_clear();
    set_mode(ModemMode::Disconnected);
    end_session(std::string(reason));
    if (session_changed_files()) env_.state_changed();
}

bool EmulatedModem::session_changed_files() const { return !sessions_.back().phases.empty(); }

// ---- summary -------------------------------------------------------------

const std::vector<SessionSummary>& EmulatedModem::sessions() const {
    SessionSummary& s = sessions_.back();
    s.noise_lost = noise_.lost() - noise_lost_base_;
    s.noise_flipped = noise_.flipped() - noise_flipped_base_;
    s.bytes_sent = transmitter_.sent() - sent_base_;
    return sessions_;
}

nlohmann::json EmulatedModem::summary_json() const {
    nlohmann::json summary;
    nlohmann::json settings = nlohmann::json::object();
    for (const ModemOption& option : modem_options()) settings[std::string(option.name)] = option.show(settings_);
    summary["settings"] = settings;
    nlohmann::json list = nlohmann::json::array();
    for (const SessionSummary& s : sessions()) list.push_back(modem_summary_json(s));
    summary["sessions"] = list;
    summary["sessions_left_out"] = sessions_left_out_;
    summary["running"] = running_ == RunningProgram::Loader ? "loader" : "firmware";
    summary["mode"] = std::string(modem_mode_name(mode_));
    return summary;
}

}  // namespace vantor::modem
