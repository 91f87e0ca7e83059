// vantor-modem: the emulated modem as a program of its own, in real time,
// serving one session after another on its link.
//
// Its links carry no bit rate, so every byte is taken as sent at the rate
// the modem expects; and since such a link delivers bytes in bursts (a
// serial bridge batches them), each byte is dated by when it would have
// ended on a wire (see wire_arrivals.h) and reaches the modem then.  The
// modem's own output is paced at its bit rate, so a peer that cannot take
// a flood is not flooded.
#ifndef VANTOR_MODEM_MODEM_PROGRAM_H
#define VANTOR_MODEM_MODEM_PROGRAM_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "emulated_modem.h"
#include "modem_links.h"
#include "realtime_loop.h"
#include "wire_arrivals.h"

namespace vantor::modem {

struct ModemProgramOptions {
    ModemSettings settings;
    enum class Link { Tcp, Pty, Tty } link = Link::Tcp;
    std::string address = "127.0.0.1";
    uint16_t port = 7231;
    std::string port_file;
    std::string tty_path;
    bool once = false;
    // A TCP client that sends nothing for this long is closed (0: never).
    ModemTime idle_timeout = 60'000'000'000;
};

class ModemProgram : public ModemSurroundings {
public:
    explicit ModemProgram(const ModemProgramOptions& options);
    ~ModemProgram() override;

    // Runs until stopped by a signal (or after one session with --once).
    // Returns the exit code.
    int run();

    // ModemSurroundings.
    ModemTime now() override { return loop_.now(); }
    ModemTimerId schedule(ModemTime at, std::function<void()> action) override;
    void cancel(ModemTimerId id) override { loop_.cancel(id); }
    void transmit(uint8_t byte, uint32_t bit_rate) override;
    uint8_t hear(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate, bool* framing_error) override;
    void drop_connection() override;
    void log(std::string_view line) override;
    void state_changed() override;

private:
    bool open_link();
    void on_connected(const std::string& peer);
    void on_received(const uint8_t* bytes, size_t count);
    void on_disconnected(const std::string& why);
    void session_over();
    void wire_clear();
    void arm_replug();
    // Writes the flash and summary files; a failure is reported at once
    // and makes the run's exit code 1.
    bool save_files();
    void note(const std::string& text);

    ModemProgramOptions options_;
    RealtimeLoop loop_;
    FILE* log_ = stderr;
    std::unique_ptr<EmulatedModem> modem_;
    std::unique_ptr<ModemLink> link_;
    bool stop_ = false;
    int exit_code_ = 0;
    bool files_failed_ = false;  // a flash or summary could not be written
    unsigned sessions_ = 0;

    // Gives the modem the bytes whose end on the wire has come by `t`.
    // Bytes the link may still bring before the earliest has reached the
    // modem: the link reads no more than this, so a client sending faster
    // than the line rate is held back by TCP, not queued here.
    size_t arrival_room() const;
    static constexpr ModemTime ARRIVAL_QUEUE_TIME = 4 * MODEM_NS_PER_S;
    static constexpr size_t ARRIVAL_QUEUE_LEAST = 65536;
    void hand_over_until(ModemTime t);
    void hand_over_arrived();
    // The line goes (closed at the far end, or the modem stops): the bytes
    // it brought before reach the modem now, in order, not lost.
    void hand_over_the_rest();

    // When the bytes from the link end on the (imagined) wire, and those
    // whose end is still to come, in order.
    WireArrivals wire_;
    struct Arriving {
        uint8_t byte;
        ModemTime ends;
        ModemTime read_at;  // when the link handed it over
    };
    std::deque<Arriving> arriving_;
    ModemTimerId arrival_timer_ = 0;

    // After the modem hung up on a link that cannot be closed.
    bool unplugged_ = false;
    ModemTimerId replug_timer_ = 0;
};

// Stops a running program: for the signal handlers.
void modem_program_request_stop();

}  // namespace vantor::modem

#endif
