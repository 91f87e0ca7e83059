// The emulated modem on the PC model's serial line: what the wired UART's
// cable reaches when the machine's line is "modem".
//
// Bytes reach the modem with the bit rate the UART sent them at, and the
// modem's bytes reach the UART with the rate the modem sent them at, so a
// receiver on either side set to another rate garbles them as on a real
// cable.  The modem keeps time on the PC model's clock, virtual or real.
//
// The options string is the modem's (modem_settings.h), e.g.
// "rate=57600,erase-time=500ms,fault=report:28@code:150000".  flash-in is
// loaded when the endpoint is made; flash-out and summary are written
// whenever a phase or a session ends and when the endpoint goes away (a
// file that cannot be written is a warning on standard error); log goes to stderr or a file.
#ifndef VANTOR_MODEM_MODEM_ENDPOINT_H
#define VANTOR_MODEM_MODEM_ENDPOINT_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emulated_modem.h"
#include "devices/line.h"

namespace vantor::pc {

class ModemEndpoint : public LineEndpoint, public modem::ModemSurroundings {
public:
    explicit ModemEndpoint(const modem::ModemSettings& settings);
    ~ModemEndpoint() override;

    // LineEndpoint.
    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override;

    modem::EmulatedModem& modem() { return *modem_; }
    const modem::EmulatedModem& modem() const { return *modem_; }

    // Writes flash-out and summary now (those that are set); every failure
    // adds a message to `errors`.
    bool save(std::vector<std::string>& errors);

    // ModemSurroundings, on the PC model's clock and line.
    modem::ModemTime now() override;
    modem::ModemTimerId schedule(modem::ModemTime at, std::function<void()> action) override;
    void cancel(modem::ModemTimerId id) override;
    void transmit(uint8_t byte, uint32_t bit_rate) override;
    uint8_t hear(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate, bool* framing_error) override;
    void drop_connection() override;
    void log(std::string_view line) override;
    void state_changed() override;

private:
    void arm_reconnect();
    void save_or_warn();

    modem::ModemSettings settings_;
    FILE* log_ = nullptr;
    bool log_owned_ = false;
    bool unplugged_ = false;
    EventId reconnect_event_ = NO_EVENT;
    std::unique_ptr<modem::EmulatedModem> modem_;
};

// Makes the endpoint from an options string (flash-in loaded).  On bad
// options or an unreadable file returns nullptr with the reason in `error`.
std::unique_ptr<ModemEndpoint> modem_endpoint_create(std::string_view options, std::string& error);

}  // namespace vantor::pc

#endif
