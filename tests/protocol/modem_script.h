// A scripted modem on the far end of the serial line, for driving one
// protocol operation at a time.
//
// It plays the modem's side of a download as far as a test asks: it hears
// at the rate it expects in each state (a byte sent at another rate reaches
// it garbled, as on a cable), answers the wake-up, echoes the speed probe
// at the echo rate, sends its identity, takes the phase bytes, reports the
// erasure and counts the image as it arrives, sending whatever the test
// put at chosen byte counts (reports, XOFF, XON) and finally its verdict.
// Every byte the PC sent is recorded with its rate and time.
#ifndef VANTOR_TESTS_PROTOCOL_MODEM_SCRIPT_H
#define VANTOR_TESTS_PROTOCOL_MODEM_SCRIPT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "devices/line.h"

using namespace vantor::pc;

constexpr Nanoseconds ms(uint64_t n) { return n * NANOSECONDS_PER_MILLISECOND; }

constexpr uint32_t PROBE_RATE = 19200;
constexpr uint32_t ECHO_RATE = 9600;

struct ModemScript {
    // A modem that hears everything and never answers.
    bool deaf = false;

    // Wake-up.
    bool answer_wake_up = true;
    std::vector<uint8_t> before_wake_up_reply;
    uint8_t wake_up_reply = 0xE4;
    Nanoseconds wake_up_reply_delay = ms(20);

    // Speed proof.  Bytes sent at the probe rate `at_probe_rate_delay`
    // after the probe was heard.
    std::vector<uint8_t> at_probe_rate;
    Nanoseconds at_probe_rate_delay = 0;
    bool echo = true;
    std::vector<uint8_t> before_echo;  // at the echo rate, ahead of the echo
    uint32_t echo_rate = ECHO_RATE;
    Nanoseconds echo_delay = ms(150);

    // Identity: country, platform, must-be-zero, spare.
    std::vector<uint8_t> identity = {0x00, 0x0D, 0x00, 0x00};
    Nanoseconds identity_delay = ms(30);

    // The two status bytes of the erasure, each after its delay.
    std::vector<uint8_t> status_bytes = {21, 22};
    std::vector<Nanoseconds> status_delays = {ms(50), ms(2000)};

    // The image.  After `after_bytes` image bytes have been heard, `bytes`
    // go out `delay` later.
    struct Action {
        size_t after_bytes;
        std::vector<uint8_t> bytes;
        Nanoseconds delay = 0;
        // Runs just before the first of `bytes` reaches the PC.
        std::function<void()> on_arrival = {};
    };
    size_t image_length = 0;
    std::vector<Action> actions;
    std::optional<uint8_t> verdict = 20;
    Nanoseconds verdict_delay = ms(500);

    // Command mode, after the new firmware has started: each line ending in
    // a carriage return is answered `answer_delay` later with its echo (when
    // `echo_commands`) and `answer`, the bytes `answer_spacing` apart.
    bool answer_commands = true;
    bool echo_commands = true;
    std::string answer = "\r\nOK\r\n";
    Nanoseconds answer_delay = ms(100);
    Nanoseconds answer_spacing = 0;
    // After this many command bytes in all, XOFF; then XON `xon_after`
    // later (never when 0).
    size_t xoff_after_command_bytes = 0;
    Nanoseconds xon_after = 0;
};

class ScriptedModem : public LineEndpoint {
public:
    enum class State { WakeUp, Probe, Phase, Erasing, Image, Done, Command };

    struct Heard {
        uint8_t byte;       // as the PC sent it
        uint32_t rate;      // the PC's bit rate
        Nanoseconds at;     // when its stop bit ended
        State state;        // what the modem was doing
    };

    // `chosen_rate` is the download's bit rate.
    explicit ScriptedModem(uint32_t chosen_rate) : chosen_rate_(chosen_rate) {}

    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override;

    // Bytes towards the PC at `rate`, back to back, starting `delay` from
    // now or when the last queued byte is out, whichever is later.
    // `on_arrival` runs just before the first byte reaches the PC.
    void send(const std::vector<uint8_t>& bytes, uint32_t rate, Nanoseconds delay = 0,
              std::function<void()> on_arrival = nullptr);

    // Skips the handshake: the modem has erased its flash and waits for an
    // image of `length` bytes.
    void expect_image(size_t length);
    // Skips the download: the modem runs its new firmware and takes
    // command lines.
    void enter_command_mode() { state_ = State::Command; }
    // Command lines heard, each with its carriage return.
    std::vector<std::string> commands;

    ModemScript script;
    std::vector<Heard> heard;

    // What the handshake delivered.
    std::vector<uint8_t> phase_bytes;  // phase byte and check value, or the refusal
    std::vector<uint8_t> image;        // image bytes in arrival order
    std::vector<Nanoseconds> image_at;
    State state() const { return state_; }
    // Bytes heard in one state.
    std::vector<uint8_t> heard_in(State state) const;
    std::vector<uint8_t> all_heard() const;

private:
    void hear_wake_up(uint8_t byte);
    void hear_probe(uint8_t byte);
    void hear_phase(uint8_t byte);
    void hear_image(uint8_t byte);
    void hear_command(uint8_t byte);
    void answer_command(const std::string& command);

    uint32_t chosen_rate_;
    State state_ = State::WakeUp;
    std::vector<uint8_t> recent_;  // last bytes heard at the chosen rate
    std::string command_;          // the command line being heard
    size_t command_bytes_ = 0;
    Nanoseconds line_free_at_ = 0;
};

#endif
