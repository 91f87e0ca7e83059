// A scripted PC side for driving the emulated modem byte by byte in
// virtual time, without the PC model: its own event queue, a transmitter
// that paces the PC's bytes at their bit rate (and obeys XON/XOFF when
// asked to), and a record of every byte the modem sent with its time and
// rate.
#ifndef VANTOR_TESTS_MODEM_SCRIPTED_LINE_H
#define VANTOR_TESTS_MODEM_SCRIPTED_LINE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulated_modem.h"

using namespace vantor::modem;

struct SentByte {
    ModemTime at;   // end of its stop bit
    uint8_t byte;
    uint32_t rate;
};

class ScriptedLine : public ModemSurroundings {
public:
    explicit ScriptedLine(const std::string& options = "");
    ~ScriptedLine() override;

    EmulatedModem& modem() { return *modem_; }

    // ModemSurroundings.
    ModemTime now() override { return now_; }
    ModemTimerId schedule(ModemTime at, std::function<void()> action) override;
    void cancel(ModemTimerId id) override;
    void transmit(uint8_t byte, uint32_t bit_rate) override;
    uint8_t hear(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate, bool* framing_error) override;
    void drop_connection() override { ++drops_; }
    void log(std::string_view line) override;

    // Time.
    void run_until(ModemTime t);
    void run_for(ModemTime d) { run_until(now_ + d); }
    // A host that runs the modem late: nothing happens until `t`, then
    // everything due by then happens at `t`.
    void run_late_until(ModemTime t);
    // Runs until the modem has sent `count` more bytes than `from` or
    // `limit` time has passed; true when they came.
    bool run_until_sent(size_t count, ModemTime limit, size_t from);
    bool run_until_sent(size_t count, ModemTime limit = 30 * MODEM_NS_PER_S) {
        return run_until_sent(count, limit, sent_.size());
    }

    // The PC's transmitter: bytes leave back to back at `rate`.  With
    // flow control on, XOFF from the modem pauses it after the byte on the
    // line and XON resumes it; while streaming an image, any other byte
    // from the modem stops it for good (a report).
    void send(const std::vector<uint8_t>& bytes, uint32_t rate);
    void send_text(const std::string& text, uint32_t rate);
    void set_flow_control(bool on, bool stop_on_report = false) {
        flow_control_ = on;
        stop_on_report_ = stop_on_report;
    }
    // A new run of the program: its transmitter starts unpaused.
    void reset_pc() {
        pc_queue_.clear();
        paused_ = false;
        flow_control_ = stop_on_report_ = false;
    }
    bool sending() const { return !pc_queue_.empty() || pc_busy_; }
    void stop_sending() { pc_queue_.clear(); }
    // Sends the wake-up sequence with the default access code.
    void send_wake_up(uint32_t rate);

    const std::vector<SentByte>& sent() const { return sent_; }
    std::vector<uint8_t> sent_bytes(size_t from = 0) const;
    std::string sent_text(size_t from = 0) const;
    const std::vector<std::string>& log_lines() const { return log_; }
    bool logged(const std::string& part) const;
    int drops() const { return drops_; }
    ModemTime last_pc_byte_at() const { return last_pc_byte_at_; }
    bool paused() const { return paused_; }
    uint64_t pc_bytes_sent() const { return pc_bytes_sent_; }

private:
    void pc_start_next();

    ModemTime now_ = 0;
    ModemTimerId next_id_ = 1;
    std::multimap<std::pair<ModemTime, ModemTimerId>, std::function<void()>> events_;
    std::map<ModemTimerId, ModemTime> pending_;
    std::vector<SentByte> sent_;
    std::vector<std::string> log_;
    int drops_ = 0;

    struct PcByte { uint8_t byte; uint32_t rate; };
    std::deque<PcByte> pc_queue_;
    bool pc_busy_ = false;
    bool flow_control_ = false;
    bool paused_ = false;
    bool stop_on_report_ = false;
    ModemTime last_pc_byte_at_ = 0;
    uint64_t pc_bytes_sent_ = 0;

    std::unique_ptr<EmulatedModem> modem_;
};

// Default wake-up pieces.
extern const std::vector<uint8_t> WAKE_UP;

#endif
