// Everything a real modem varies, with defaults that behave like one, and
// the one options syntax that sets them: "key=value,key=value" (a value may
// be quoted with ' or " to hold a comma).  vantor-modem's command line has
// an option --key for every key of the same table.
//
// The defaults make the modem pace a full download with XOFF/XON a few
// times while the line stays busy: flash programming runs faster than any
// standard line rate, but stalls briefly after every 64 KiB programmed, and
// the receive buffer asks the sender to wait early enough that a sender
// which still delivers a batch of 256 bytes after XOFF loses nothing.
#ifndef VANTOR_MODEM_MODEM_SETTINGS_H
#define VANTOR_MODEM_MODEM_SETTINGS_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/default_access_code.h"
#include "modem_fault.h"
#include "modem_surroundings.h"

namespace vantor::modem {

// The wake-up replies a modem of this family may give.
constexpr std::array<uint8_t, 4> MODEM_WAKE_UP_REPLIES = {0x3F, 0xE3, 0xE4, 0xE5};

// Bytes a sender may still deliver after we send XOFF: a whole batch of a
// batching serial bridge plus the bytes already in flight.
constexpr uint32_t MODEM_XOFF_HEADROOM = 256 + 8;

// The strict modem (preset=strict): a modem built for PCs, whose sender
// stops within a few bytes of XOFF, keeps little room above its XOFF mark,
// and its flash stalls long enough that only a sender that obeys XOFF gets
// through: 32 bytes of room, a 60 ms stall after every 16 KiB (691 bytes at
// 115200 bit/s, 346 at 57600).
constexpr uint32_t MODEM_STRICT_BUFFER = 64;
constexpr uint32_t MODEM_STRICT_XOFF_AT = 32;
constexpr uint32_t MODEM_STRICT_XON_AT = 8;
constexpr uint32_t MODEM_STRICT_SECTOR = 16384;
constexpr uint64_t MODEM_STRICT_SECTOR_STALL_MS = 60;

struct ModemSettings {
    // The preset the settings started from ("" for the defaults).
    std::string preset;

    // The line.
    uint32_t rate = 57600;           // bit rate of bytes that carry none, and before any "AT"
    uint32_t probe_rate = 19200;     // where the speed probe is listened for
    uint32_t echo_rate = 9600;       // where the probe is echoed

    // Who the modem is.
    uint8_t reply = 0xE4;            // answer to the wake-up sequence
    // the code of the firmware package unless set
    std::array<uint8_t, 8> access_code = fw::DEFAULT_ACCESS_CODE;
    uint8_t country = 0x00;          // identity byte 0: target country
    uint8_t platform = 13;           // identity byte 1: hardware platform
    uint8_t reserved = 0x00;         // identity byte 2
    uint8_t spare = 0x00;            // identity byte 3
    std::string ident = "VANTOR emulated modem, flash loader 2.10";  // ATI0
    bool echo = true;                // command echo at power-up (ATE1)

    // Handshake timing.
    ModemTime wakeup_delay = 5 * MODEM_NS_PER_MS;     // wake-up's last byte to the reply
    ModemTime echo_delay = 150 * MODEM_NS_PER_MS;     // probe to echo
    ModemTime identity_delay = 10 * MODEM_NS_PER_MS;  // echo to the identity bytes
    ModemTime handshake_timeout = 2 * MODEM_NS_PER_S; // longest wait for the PC's next step

    // Flash work.
    ModemTime erase_time = 2 * MODEM_NS_PER_S;
    uint32_t buffer = 512;           // receive buffer, bytes
    uint32_t xoff_at = 24;           // XOFF when this many bytes wait
    uint32_t xon_at = 8;             // XON again when no more than this many wait
    uint32_t write_rate = 25000;     // data bytes programmed per second
    uint32_t sector = 65536;         // a programming stall after every this many data bytes
    ModemTime sector_stall = 30 * MODEM_NS_PER_MS;
    ModemTime gap = 3 * MODEM_NS_PER_S;               // silence mid-image that is reported (26)
    ModemTime crc_time = 1500 * MODEM_NS_PER_MS;      // end record to verdict
    ModemTime command_time = 20 * MODEM_NS_PER_MS;    // a command line's execution

    // Restarts and recovery.
    ModemTime loader_restart = 1 * MODEM_NS_PER_S;    // deaf after a good loader phase
    ModemTime firmware_restart = 2 * MODEM_NS_PER_S;  // deaf after a good code phase
    ModemTime watchdog = 5 * MODEM_NS_PER_S;          // quiet line that ends a hang

    // Line noise for soak tests: each byte in either direction is lost or
    // has one bit flipped with this probability.
    double noise = 0.0;
    uint64_t noise_key = 1;

    std::vector<Fault> faults;

    // Files: flash image to start from and to save, session summary, log
    // ("stderr" or a path; empty: no log).
    std::string flash_in;
    std::string flash_out;
    std::string summary;
    std::string log;
};

// One settable key.
struct ModemOption {
    std::string_view name;
    std::string_view value_kind;   // "RATE", "BYTE", "DURATION", ...
    std::string_view help;
    bool repeatable;
    std::function<bool(ModemSettings&, std::string_view, std::string&)> set;
    std::function<std::string(const ModemSettings&)> show;
};

// The table of keys, in the order they are documented.
const std::vector<ModemOption>& modem_options();

// Sets one key; the error names the key.  "preset" sets the preset's whole
// group of keys, so it is applied before the others wherever it is given.
bool modem_apply_option(ModemSettings& settings, std::string_view key, std::string_view value,
                        std::string& error);

// Parses a whole options string onto `settings` (empty: nothing changes).
// A key other than fault given twice is an error.
bool modem_parse_options(std::string_view options, ModemSettings& settings, std::string& error);

// Checks the settings as a whole (marks in order, buffer room).
bool modem_check_settings(const ModemSettings& settings, std::string& error);

// Warnings about settings that work but are unwise, one line each.
std::vector<std::string> modem_settings_warnings(const ModemSettings& settings);

}  // namespace vantor::modem

#endif
