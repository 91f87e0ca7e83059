// What the modem saw and did in a session, for tests and for users: per
// download phase the bytes and records received, checksum errors, the
// check value received and the one computed, the verdict, the flow control
// used, the timings and the line utilisation.
#ifndef VANTOR_MODEM_MODEM_SUMMARY_H
#define VANTOR_MODEM_MODEM_SUMMARY_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modem_surroundings.h"

namespace vantor::modem {

// One handshake, from the wake-up sequence to the phase byte (or to where
// it ended).
struct HandshakeSummary {
    ModemTime at = 0;
    uint32_t bit_rate = 0;          // the rate of the wake-up: the chosen rate
    std::string bit_rate_from;      // how the modem found it (EmulatedModem)
    std::string expected_phase;     // "loader" or "code"
    bool probe_heard = false;
    std::optional<uint8_t> phase_byte;
    std::string outcome;            // "phase", "refused", "probe not heard", ...
};

struct PhaseSummary {
    std::string phase;              // "loader" or "code"
    uint8_t phase_byte = 0;
    uint32_t bit_rate = 0;
    std::string bit_rate_from;
    uint16_t check_value_received = 0;
    std::optional<uint16_t> check_value_computed;
    std::optional<uint16_t> lower_region_crc;   // code phase only

    uint64_t bytes_received = 0;    // stream bytes up to the end record
    uint64_t bytes_after_end = 0;
    uint64_t records = 0;
    uint64_t data_bytes = 0;
    uint64_t checksum_errors = 0;
    uint64_t framing_errors = 0;
    uint64_t overruns = 0;          // bytes lost to a full receive buffer
    uint64_t xoff_count = 0;
    uint64_t xon_count = 0;
    uint64_t buffer_peak = 0;

    ModemTime erase_started = 0;
    std::optional<ModemTime> erase_ended;
    std::optional<ModemTime> first_byte;
    std::optional<ModemTime> last_byte;
    std::optional<ModemTime> end_record;
    std::optional<ModemTime> verdict_at;

    std::optional<uint8_t> verdict;  // 20 or 25 (or 28 if a check word failed)
    std::optional<uint8_t> report;   // a report that ended the stream (24, 26, 28, ...)
    std::string outcome;             // "ok", "bad crc", "bad checksum", ...

    // bytes x 10 bits / rate against the time from the first byte's start
    // bit to the last byte's stop bit; absent with fewer than two bytes.
    std::optional<double> line_utilisation() const;
};

// The answered commands a session keeps: the latest ones.  A modem fed
// commands for hours keeps no more than this, and says how many earlier
// ones it let go.
constexpr size_t SESSION_COMMANDS_KEPT = 1000;
// The same for the wake-ups a session answers (a client may send them
// without end), and for the sessions a run keeps.
constexpr size_t SESSION_HANDSHAKES_KEPT = 100;
constexpr size_t MODEM_SESSIONS_KEPT = 1000;

struct CommandSummary {
    ModemTime at = 0;
    std::string line;    // as received, after AT
    std::string answer;  // as sent
};

struct SessionSummary {
    ModemTime started = 0;
    std::optional<ModemTime> ended;
    std::string end_reason;
    std::deque<HandshakeSummary> handshakes;  // the last SESSION_HANDSHAKES_KEPT
    uint64_t handshakes_left_out = 0;         // begun before those
    std::vector<PhaseSummary> phases;
    std::deque<CommandSummary> commands;  // the last SESSION_COMMANDS_KEPT
    uint64_t commands_left_out = 0;       // answered before those
    std::vector<std::string> faults_fired;
    uint64_t bytes_received = 0;
    uint64_t bytes_sent = 0;
    uint64_t bytes_ignored = 0;  // heard while deaf or where nothing was expected
    uint64_t noise_lost = 0;
    uint64_t noise_flipped = 0;
};

// Adds an answered command to the session's history, letting the oldest
// go once SESSION_COMMANDS_KEPT are kept.
void session_note_command(SessionSummary& session, CommandSummary command);
// The same for a handshake begun (a wake-up answered).
void session_note_handshake(SessionSummary& session, HandshakeSummary handshake);

nlohmann::json modem_summary_json(const SessionSummary& session);

}  // namespace vantor::modem

#endif
