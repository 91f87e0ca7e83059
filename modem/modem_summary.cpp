#include "modem_summary.h"

#include "modem_transmitter.h"

namespace vantor::modem {

namespace {

template <typename T>
nlohmann::json optional_json(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Command lines and answers are bytes; JSON text is UTF-8.  Each byte is
// taken as the Latin-1 character of the same value, so nothing is lost.
std::string latin1_text(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

nlohmann::json seconds(std::optional<ModemTime> time) {
    return time ? nlohmann::json(static_cast<double>(*time) / 1e9) : nlohmann::json(nullptr);
}

}  // namespace

std::optional<double> PhaseSummary::line_utilisation() const {
    if (!first_byte || !last_byte || bytes_received < 2 || bit_rate == 0) return std::nullopt;
    // In the modem's own whole nanoseconds a frame, as its bytes are dated:
    // bytes back to back at the line rate are exactly 1, not a hair over.
    const double frame = static_cast<double>(modem_frame_time(bit_rate));
    const double busy = static_cast<double>(bytes_received) * frame;
    const double span = static_cast<double>(*last_byte - *first_byte) + frame;
    return busy / span;
}

void session_note_command(SessionSummary& session, CommandSummary command) {
    if (session.commands.size() == SESSION_COMMANDS_KEPT) {
        session.commands.pop_front();
        ++session.commands_left_out;
    }
    session.commands.push_back(std::move(command));
}

void session_note_handshake(SessionSummary& session, HandshakeSummary handshake) {
    if (session.handshakes.size() == SESSION_HANDSHAKES_KEPT) {
        session.handshakes.pop_front();
        ++session.handshakes_left_out;
    }
    session.handshakes.push_back(std::move(handshake));
}

nlohmann::json modem_summary_json(const SessionSummary& s) {
    nlohmann::json session;
    session["started"] = seconds(s.started);
    session["ended"] = seconds(s.ended);
    session["end_reason"] = s.end_reason;
    session["bytes_received"] = s.bytes_received;
    session["bytes_sent"] = s.bytes_sent;
    session["bytes_ignored"] = s.bytes_ignored;
    session["noise"] = {{"lost", s.noise_lost}, {"flipped", s.noise_flipped}};
    session["faults_fired"] = s.faults_fired;

    nlohmann::json handshakes = nlohmann::json::array();
    for (const HandshakeSummary& h : s.handshakes) {
        handshakes.push_back({{"at", seconds(h.at)},
                              {"bit_rate", h.bit_rate},
                              {"bit_rate_from", h.bit_rate_from},
                              {"expected_phase", h.expected_phase},
                              {"probe_heard", h.probe_heard},
                              {"phase_byte", optional_json(h.phase_byte)},
                              {"outcome", h.outcome}});
    }
    session["handshakes"] = handshakes;
    session["handshakes_left_out"] = s.handshakes_left_out;

    nlohmann::json phases = nlohmann::json::array();
    for (const PhaseSummary& p : s.phases) {
        nlohmann::json phase;
        phase["phase"] = p.phase;
        phase["phase_byte"] = p.phase_byte;
        phase["bit_rate"] = p.bit_rate;
        phase["bit_rate_from"] = p.bit_rate_from;
        phase["check_value_received"] = p.check_value_received;
        phase["check_value_computed"] = optional_json(p.check_value_computed);
        phase["lower_region_crc"] = optional_json(p.lower_region_crc);
        phase["bytes_received"] = p.bytes_received;
        phase["bytes_after_end"] = p.bytes_after_end;
        phase["records"] = p.records;
        phase["data_bytes"] = p.data_bytes;
        phase["checksum_errors"] = p.checksum_errors;
        phase["framing_errors"] = p.framing_errors;
        phase["overruns"] = p.overruns;
        phase["xoff_count"] = p.xoff_count;
        phase["xon_count"] = p.xon_count;
        phase["buffer_peak"] = p.buffer_peak;
        phase["verdict"] = optional_json(p.verdict);
        phase["report"] = optional_json(p.report);
        phase["outcome"] = p.outcome;
        phase["timings"] = {{"erase_started", seconds(p.erase_started)},
                            {"erase_ended", seconds(p.erase_ended)},
                            {"first_byte", seconds(p.first_byte)},
                            {"last_byte", seconds(p.last_byte)},
                            {"end_record", seconds(p.end_record)},
                            {"verdict", seconds(p.verdict_at)}};
        phase["line_utilisation"] = optional_json(p.line_utilisation());
        phases.push_back(phase);
    }
    session["phases"] = phases;

    nlohmann::json commands = nlohmann::json::array();
    for (const CommandSummary& c : s.commands)
        commands.push_back({{"at", seconds(c.at)}, {"line", latin1_text(c.line)}, {"answer", latin1_text(c.answer)}});
    session["commands"] = commands;
    session["commands_left_out"] = s.commands_left_out;
    return session;
}

}  // namespace vantor::modem
