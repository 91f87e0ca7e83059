// The modelled UART's line on a real serial device: a PC serial port, a
// USB-serial adapter or one end of a pseudo-terminal pair.
//
// The device is opened for this run alone (an exclusive flock, which other
// serial tools honour and the system drops however the process ends) and
// set raw: no echo, no line editing,
// no character translation, the kernel's own XON/XOFF and RTS/CTS flow
// control off, since the program's driver does the flow control in band;
// modem-status lines ignored (CLOCAL) so that a modem with DCD low is still
// heard.  From then on the device follows the modelled UART:
//   - bit rate: 115200 x clock multiplier / divisor, exactly as the UART is
//     programmed, standard rates by their termios code and any other rate
//     as a custom speed; output still queued leaves at the old speed first;
//   - frame: word length, parity and stop bits from LCR;
//   - DTR and RTS from MCR (devices without modem-control lines, such as a
//     pseudo-terminal, are run without them).
// The settings the device had are put back and its lock dropped when the endpoint goes, and on every other way out of
// the process: exit, a terminating signal, the emergency keys.
#ifndef VANTOR_HOST_SERIAL_DEVICE_ENDPOINT_H
#define VANTOR_HOST_SERIAL_DEVICE_ENDPOINT_H

#include <memory>
#include <string>

#include "common/exit_codes.h"
#include "lines/stream_endpoint.h"

namespace vantor::pc {

// Exit codes of the host program when the device cannot be used.
using common::SERIAL_DEVICE_MISSING_EXIT_CODE;
using common::SERIAL_DEVICE_BUSY_EXIT_CODE;
using common::SERIAL_DEVICE_NOT_PERMITTED_EXIT_CODE;
using common::SERIAL_DEVICE_UNUSABLE_EXIT_CODE;

// Rates below this cannot be set on a device; the UART's power-on divisor
// (0, that is 65536: under 2 bit/s) is one of them.  The device keeps its
// last rate until the program chooses a real one.
constexpr uint32_t SERIAL_DEVICE_LOWEST_RATE = 50;

class SerialDeviceEndpoint final : public StreamEndpoint {
public:
    ~SerialDeviceEndpoint() override;

    // LineEndpoint.
    void line_settings_changed(uint32_t bit_rate, uint8_t lcr) override;
    void line_control_changed(bool dtr, bool rts) override;

    const std::string& path() const { return path_; }
    // False for a device that has no modem-control lines (a pseudo-terminal).
    bool has_control_lines() const { return control_lines_; }
    // The rate last set on the device (0: none set yet).
    uint32_t device_rate() const { return device_rate_; }

private:
    friend std::unique_ptr<SerialDeviceEndpoint> serial_device_endpoint_open(
        const std::string& path, LineOpenFailure& failure);
    struct SavedSettings;

    SerialDeviceEndpoint(int fd, std::string path, std::unique_ptr<SavedSettings> saved);
    void before_close(bool link_alive) override;
    bool apply_line_settings(uint32_t bit_rate, uint8_t lcr);

    std::string path_;
    std::unique_ptr<SavedSettings> saved_;
    bool control_lines_ = true;
    uint32_t device_rate_ = 0;
    uint8_t device_lcr_ = 0xFF;
};

// Opens and sets up the device at `path`.  On failure returns nullptr
// with a message that names the device, what is wrong and what to do, and
// the exit code for it: missing, busy (another program has it), not
// permitted, or unusable (not a serial device, or it refused the settings).
std::unique_ptr<SerialDeviceEndpoint> serial_device_endpoint_open(const std::string& path,
                                                                  LineOpenFailure& failure);

}  // namespace vantor::pc

#endif
