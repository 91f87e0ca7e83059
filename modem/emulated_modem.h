// The emulated modem: the program's partner on the serial line.
//
// It stands in for the real modem wherever that is absent.  In normal mode
// it is a Hayes-style modem: it autobauds on the "AT" of each command line,
// echoes it and answers OK, ERROR or its identification.  "AT" followed by
// the eight-byte access code opens its download mode, where it plays the
// modem's side of the whole download:
//
//   wake-up    replies with one byte (0x3F, 0xE3, 0xE4 or 0xE5)
//   speed      listens for the probe 0x51 at 19200 bit/s and echoes it at
//              9600 bit/s after a delay longer than the PC's 2-tick drain
//   identity   sends country, platform, 0x00 and a spare byte at the rate
//              of the wake-up
//   phase      takes the phase byte (2 loader, 4 code) and the check value
//              high byte first, or 0x00 (the PC refused: back to waiting)
//   erase      sends 21, erases its flash, sends 22
//   stream     checks and programs the records, pacing the sender with
//              XOFF/XON while its receive buffer fills; reports 24 for a
//              bad checksum, 26 when the line falls silent mid-image, 28
//              when a record cannot be programmed
//   verdict    computes the CRC of its flash and sends 20 when it equals
//              the check value, else 25
//   restart    after a good loader phase it restarts into that loader and
//              waits for the next wake-up; after a good code phase into the
//              new firmware, back in normal mode for the configuration
//              lines (still pacing with XOFF/XON)
//
// Every duration and every answer is a setting, and faults can be injected
// at any step (see modem_fault.h).  All timing comes from the surroundings'
// clock, so in the PC model's virtual time a whole download is exact and
// repeatable.
#ifndef VANTOR_MODEM_EMULATED_MODEM_H
#define VANTOR_MODEM_EMULATED_MODEM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_interpreter.h"
#include "line_noise.h"
#include "modem_fault.h"
#include "modem_flash.h"
#include "modem_settings.h"
#include "modem_summary.h"
#include "modem_surroundings.h"
#include "modem_transmitter.h"
#include "record_parser.h"

namespace vantor::modem {

enum class ModemMode {
    Idle,         // waiting for a wake-up; the firmware also answers AT commands
    WakeupReply,  // wake-up seen, the reply on its way
    ProbeWait,    // listening for the speed probe at the probe rate
    EchoPending,  // probe heard; echo and identity on their way
    PhaseWait,    // waiting for the phase byte and the check value
    Erasing,      // 21 sent, erasing, 22 to follow
    Streaming,    // receiving the image
    Calculating,  // end record in; computing the flash CRC
    Restarting,   // booting: deaf
    Silent,       // a fault: deaf and mute until the line has been quiet a while
    Disconnected  // no connection
};

enum class RunningProgram { Firmware, Loader };

// Bytes of answers and echo that may wait to be sent before the firmware
// stops reading command lines: far more than any one answer.
constexpr size_t MODEM_ANSWER_BACKLOG = 1024;

std::string_view modem_mode_name(ModemMode mode);

class EmulatedModem {
public:
    // The settings must have passed modem_check_settings.  The flash starts
    // erased; load a file into flash() before the first byte if wanted.
    EmulatedModem(const ModemSettings& settings, ModemSurroundings& surroundings);
    ~EmulatedModem();
    EmulatedModem(const EmulatedModem&) = delete;
    EmulatedModem& operator=(const EmulatedModem&) = delete;

    // A byte from the PC whose stop bit has just ended, sent at bit_rate
    // (0: the link carries no rate; taken as sent at the rate expected).
    void receive(uint8_t byte, uint32_t bit_rate);
    // The same for a byte whose stop bit ended at `arrived` (not after
    // now): a host that could not run the modem on time hands over what
    // came meanwhile, and the modem works through it as if it had been
    // there all along.  `read_at`, when given, is when the link handed the
    // byte over (the modem's flow control blames no sender for a byte it
    // had before its XOFF could leave).
    void receive_at(uint8_t byte, uint32_t bit_rate, ModemTime arrived, ModemTime read_at = MODEM_NO_TIME);

    // A new connection (session) begins: the modem waits for a wake-up in
    // the program it runs; the flash and the program are kept.
    void connect();
    // The connection went away (the peer hung up).
    void disconnect(std::string_view reason);

    // The rate the receiver is set to now.
    uint32_t listening_rate() const;
    // Where the rate of a wake-up whose bytes carry none comes from: the
    // rate the line's own settings show (a pseudo-terminal's, as the
    // program sets them), 0 when it shows none; the rate setting is
    // assumed then.  Asked at each wake-up.
    void set_line_rate_source(std::function<uint32_t()> source) { line_rate_source_ = std::move(source); }
    ModemMode mode() const { return mode_; }
    RunningProgram running() const { return running_; }

    ModemFlash& flash() { return flash_; }
    const ModemFlash& flash() const { return flash_; }
    const ModemSettings& settings() const { return settings_; }
    const FaultPlan& faults() const { return faults_; }

    // Every session so far, the current one last.
    const std::vector<SessionSummary>& sessions() const;
    const SessionSummary& session() const { return sessions().back(); }
    // Whether the current session did what the flash and summary files
    // must keep at once (a download phase); a session of wake-ups and
    // commands alone waits for the files' next writing.
    bool session_changed_files() const;
    // {"settings": {...}, "sessions": [...]}
    nlohmann::json summary_json() const;

private:
    struct Received {
        uint8_t byte;
        uint32_t rate;
        ModemTime at;
    };
    enum class InputFate { Keep, Lost, Taken };
    enum class LineState { WaitA, GotA, InLine };

    // Plumbing.
    ModemTime now() { return env_.now(); }
    void log(const std::string& text);
    void set_mode(ModemMode mode);
    void cancel_timers();
    void ignore(const char* why);
    void flush_ignored();
    SessionSummary& current() { return sessions_.back(); }
    PhaseSummary& phase() { return sessions_.back().phases.back(); }
    HandshakeSummary& handshake() { return sessions_.back().handshakes.back(); }
    FaultPhase expected_phase() const {
        return running_ == RunningProgram::Loader ? FaultPhase::Code : FaultPhase::Loader;
    }
    uint8_t hear(const Received& item, uint32_t listen_rate, bool* framing_error);
    void fault_fired(const Fault& fault, const std::string& what);

    // Sending.
    void send_plain(uint8_t byte, uint32_t rate);
    void send_text(const std::string& text, uint32_t rate);
    void emit(FaultPhase phase, ModemStep step, uint64_t index, uint8_t byte, uint32_t rate,
              ModemTime not_before, std::function<void()> after);
    InputFate input_faults(FaultPhase phase, ModemStep step, uint64_t index, uint8_t& byte);

    // The receive buffer, its consumer and XON/XOFF.
    void buffer_push(const Received& item);
    void buffer_clear();
    void run_consumer();
    void hold_while_answers_wait();
    void update_flow();
    // The byte being received came before the XOFF in force could leave.
    bool came_before_xoff();
    void xoff_written();
    void release_fault_xoff();

    // Normal mode: command lines and the wake-up.
    void enter_idle(const std::string& why);
    void receive_idle(uint8_t byte, uint32_t rate);
    void consume_command_byte(Received item);
    void echo_char(uint8_t c);
    void reset_line();
    void execute_line(ModemTime arrived);
    void send_answer(CommandSummary entry);
    void wake_up();
    std::string information(unsigned n) const;

    // Handshake.
    void enter_probe_wait();
    void receive_probe(uint8_t byte, uint32_t rate);
    void send_identity(size_t index);
    void enter_phase_wait();
    void receive_phase(uint8_t byte, uint32_t rate);
    void begin_phase();

    // Image stream and verdict.
    void enter_streaming();
    void receive_stream(uint8_t byte, uint32_t rate);
    void consume_stream_byte(const Received& item);
    void handle_record(const ParsedRecord& record, ModemTime arrived);
    // The flash (or the command processor) takes on `cost` of work that
    // could start once `arrived` had come.
    void charge(ModemTime arrived, ModemTime cost);
    void stream_fail(uint8_t report, const std::string& outcome, const std::string& why);
    void stream_complete();
    void deliver_verdict();
    void restart(RunningProgram program);
    void restart_done(RunningProgram program);
    void arm_gap_timer();
    void on_gap_timer();

    // Hangs and connections.
    void go_silent(const std::string& why);
    void arm_watchdog();
    void drop_connection(const std::string& why);
    void end_session(const std::string& reason);

    ModemSettings settings_;
    ModemSurroundings& env_;
    LineNoise noise_;
    ModemTransmitter transmitter_;
    FaultPlan faults_;
    ModemFlash flash_;
    CommandInterpreter interpreter_;

    ModemMode mode_ = ModemMode::Idle;
    RunningProgram running_ = RunningProgram::Firmware;
    uint64_t epoch_ = 0;        // advances at every change of mode: stale callbacks check it
    uint64_t occurrence_ = 0;   // advances at the first byte of every step the modem sends in
    uint32_t current_rate_;     // autobauded on "AT"; the chosen rate of a download
    std::function<uint32_t()> line_rate_source_;
    // How current_rate_ was found, for the summary: "the bytes' own rate",
    // "the line's settings" or "assumed (the rate setting)".
    std::string rate_from_ = "assumed (the rate setting)";

    ModemTimerId mode_timer_ = 0;
    ModemTimerId gap_timer_ = 0;
    ModemTimerId watchdog_timer_ = 0;
    ModemTimerId consumer_timer_ = 0;
    ModemTimerId xoff_release_timer_ = 0;
    ModemTimerId restart_timer_ = 0;  // a boot goes on whatever the connection does
    ModemTime arrival_ = 0;  // of the byte being received

    std::deque<Received> rx_buffer_;
    ModemTime busy_until_ = 0;
    bool xoff_for_buffer_ = false;
    bool xoff_for_fault_ = false;
    bool xoff_sent_ = false;
    // When the last XOFF was queued, on the host's clock, and when the byte
    // being received was handed over by the link.  A modem that the host
    // ran late dates the bytes of a late read back at the line rate (and
    // those of a bunched read on at it), so it decides on XOFF at a moment
    // other than the one it can send it at: bytes the link had handed over
    // before the XOFF was queued came before it could leave, and no sender
    // can be blamed for them: they take no room above the XOFF mark, which
    // the buffer grows by until the XON (in virtual time a byte is handed
    // over as it arrives, so this never applies there).
    //
    // Nor can the XOFF reach the sender before this process writes it to
    // the link, when its stop bit ends: a host that runs the modem late
    // then keeps it back, and the bytes dated on the wire before it could
    // start there (its writing less a frame) came before it too, however
    // late they were read.  xoff_written_at_ is MODEM_NO_TIME until the
    // XOFF has been written.
    ModemTime xoff_queued_at_ = 0;
    ModemTime xoff_written_at_ = 0;
    ModemTime arrival_read_ = 0;
    size_t before_xoff_left_ = 0;  // bytes the buffer grows by (see above)

    // Command line.
    LineState line_state_ = LineState::WaitA;
    std::string line_;             // from the 'A' on
    std::vector<uint8_t> held_;    // access code bytes so far, not echoed
    bool line_overflow_ = false;
    ModemTime line_last_at_ = 0;   // arrival of the line's last byte
    bool config_mode_ = false;     // the firmware came up after a code phase
    uint64_t config_index_ = 0;

    // Handshake and phase.
    uint8_t phase_bytes_[3] = {};
    int phase_count_ = 0;
    FaultPhase phase_kind_ = FaultPhase::Loader;
    uint16_t check_value_ = 0;

    // Stream.
    RecordParser parser_;
    uint32_t base_ = 0;
    uint64_t stream_index_ = 0;
    uint64_t since_stall_ = 0;
    ModemTime gap_from_ = 0;  // when the line last showed life mid-image

    // Ignored bytes are logged once per run, not once each.
    const char* ignoring_ = nullptr;
    uint64_t ignored_count_ = 0;

    mutable std::vector<SessionSummary> sessions_;  // the last MODEM_SESSIONS_KEPT
    uint64_t sessions_left_out_ = 0;                // begun before those
    uint64_t noise_lost_base_ = 0;
    uint64_t noise_flipped_base_ = 0;
    uint64_t sent_base_ = 0;
};

}  // namespace vantor::modem

#endif
