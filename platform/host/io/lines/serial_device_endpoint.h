// The modelled UART's line on a real serial device: a PC serial port, a
// USB-serial adapter or one end of a pseudo-terminal pair.
//
// The device is opened for this run alone (an exclusive flock, which other
// serial tools honour and the system drops however the process ends) and
// set raw: no echo, no line editing, no character translation, RTS/CTS
// flow control off; modem-status lines ignored (CLOCAL) so that a modem
// with DCD low is still heard; and, where the driver offers it, low
// latency (ASYNC_LOW_LATENCY: an adapter's latency timer at its least).
// From then on the device follows the modelled UART and the program:
//   - bit rate: 115200 x clock multiplier / divisor, exactly as the UART is
//     programmed, standard rates by their termios code and any other rate
//     as a custom speed; output still queued leaves at the old speed first;
//   - frame: word length, parity and stop bits from LCR;
//   - DTR and RTS from MCR, from the program's first programming of it on
//     (not the model's power-on MCR at attach, which would drop the lines
//     the open just raised: a pulse a modem may take as a hang-up); devices
//     without modem-control lines, such as a pseudo-terminal, are run
//     without them;
//   - the kernel's XON/XOFF (IXON) on while the program's own flow control
//     is (an image streams), off otherwise, so that identity bytes of 11h
//     or 13h in the handshake stay data.  With it the kernel stops output
//     when XOFF comes in, and the drivers of adapters whose chip can do so
//     switch the chip's own XON/XOFF on, which stops after the byte on the
//     wire whatever the adapter's latency timer.  The kernel takes XON and
//     XOFF out of the input then; the program, which would have taken them
//     out too, sees its transmitter held instead, within the bytes in
//     flight.
// The settings the device had are put back, but for HUPCL, which stays off
// so that the close leaves DTR and RTS as the program left them (as DOS
// does: a modem set to reset when DTR drops would lose the configuration
// the program just replayed); its low-latency flag is put back and its
// lock dropped when the endpoint goes, and on every other way out of the
// process: exit, a terminating signal, the emergency keys.  Every wait for output to leave is bounded: output that
// a stopped far end holds longer is dropped, not waited for.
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
    // What is put back when the endpoint goes (defined where it is used).
    struct SavedSettings;

    ~SerialDeviceEndpoint() override;

    // LineEndpoint.
    void line_settings_changed(uint32_t bit_rate, uint8_t lcr) override;
    void line_control_changed(bool dtr, bool rts) override;
    void line_flow_control_changed(bool active) override;

    const std::string& path() const { return path_; }
    // False for a device that has no modem-control lines (a pseudo-terminal).
    bool has_control_lines() const { return control_lines_; }
    // The rate last set on the device (0: none set yet).
    uint32_t device_rate() const { return device_rate_; }
    // What the device is, for the line named at start: "a 16550 port",
    // "a USB-serial adapter (driver ftdi_sio, latency timer 1 ms)", ...
    const std::string& kind() const { return kind_; }
    // A hint for a device whose receive latency stays long ("" if none).
    const std::string& latency_hint() const { return latency_hint_; }

private:
    friend std::unique_ptr<SerialDeviceEndpoint> serial_device_endpoint_open(
        const std::string& path, LineOpenFailure& failure);

    SerialDeviceEndpoint(int fd, std::string path, std::unique_ptr<SavedSettings> saved);
    void before_close(bool link_alive) override;
    bool apply_line_settings(uint32_t bit_rate, uint8_t lcr);
    // Waits until what was written has left, at most `bound`; says whether
    // it has (as far as the kernel and the wire model can tell).
    bool drain_output(Nanoseconds bound);

    std::string path_;
    std::unique_ptr<SavedSettings> saved_;
    bool control_lines_ = true;
    uint32_t device_rate_ = 0;
    uint8_t device_lcr_ = 0xFF;
    bool control_followed_ = false;  // the attach-time MCR has been passed over
    bool flow_control_ = false;      // IXON set
    std::string kind_;
    std::string latency_hint_;
};

// What sysfs and the driver say a serial device is.  `sysfs` is the root of
// the class tree ("/sys/class/tty", or a test's copy); `uart_type` the
// driver's UART type from TIOCGSERIAL (-1: it does not say).
struct SerialDeviceKind {
    std::string kind;          // as SerialDeviceEndpoint::kind()
    std::string latency_hint;  // as SerialDeviceEndpoint::latency_hint()
};
SerialDeviceKind serial_device_kind(const std::string& sysfs, const std::string& tty_name, int uart_type,
                                    bool pseudo_terminal);

// Opens and sets up the device at `path`.  On failure returns nullptr
// with a message that names the device, what is wrong and what to do, and
// the exit code for it: missing, busy (another program has it), not
// permitted, or unusable (not a serial device, or it refused the settings).
std::unique_ptr<SerialDeviceEndpoint> serial_device_endpoint_open(const std::string& path,
                                                                  LineOpenFailure& failure);

}  // namespace vantor::pc

#endif
