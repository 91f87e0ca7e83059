// The handshake that opens each download phase.
//
// It wakes the modem into its download mode, proves the line with a speed
// switch (a probe sent at one rate must come back at another), reads the
// modem's identity, checks its hardware platform and finally tells it which
// phase follows: the phase byte and the flash check value of the image that
// is about to come, high byte first.
//
// Everything happens within one budget of HANDSHAKE_TICKS on the `reply`
// countdown.  The exchange on the line:
//
//   to the modem    the wake-up sequence                  chosen bit rate
//   from the modem  any bytes, then one WAKE_UP_REPLIES    chosen bit rate
//   to the modem    SPEED_PROBE                           probe rate (divisor 6 x multiplier)
//   from the modem  anything, thrown away for 2 ticks     probe rate
//   from the modem  SPEED_PROBE, the first byte after     echo rate (divisor 12 x multiplier)
//   from the modem  four identity bytes                   chosen bit rate
//   to the modem    phase byte + check value (3 bytes),   chosen bit rate
//                   or the single byte 0x00
#ifndef VANTOR_PROTOCOL_HANDSHAKE_H
#define VANTOR_PROTOCOL_HANDSHAKE_H

#include <stdint.h>

#include "payload/image.h"
#include "base/status.h"

// The phase bytes: which image follows the handshake.
constexpr uint8_t PHASE_LOADER = 2;
constexpr uint8_t PHASE_CODE = 4;

// `check_select` values: CHECK_CODE picks CODE_FLASH_CHECK, anything else
// LOADER_FLASH_CHECK.
constexpr uint16_t CHECK_LOADER = 1;
constexpr uint16_t CHECK_CODE = 2;

// The wake-up sequence: the letters "AT", then the eight-byte access code
// of the modem's download mode.  The access code is a key that belongs to
// the firmware package (MODEM_ACCESS_CODE), so the protocol holds only a
// reference to it, never the bytes themselves.
struct WakeUpSequence {
    uint8_t greeting[2];
    const uint8_t* access_code;  // ACCESS_CODE_LENGTH bytes
};
constexpr uint8_t WAKE_UP_SEQUENCE_LENGTH = 2 + ACCESS_CODE_LENGTH;
extern const struct WakeUpSequence WAKE_UP_SEQUENCE;
// Byte `position` (0 to WAKE_UP_SEQUENCE_LENGTH - 1) of the sequence.
uint8_t wake_up_sequence_byte(uint8_t position);

// The modem answers the wake-up sequence with one of these; which one does
// not change anything that follows.
constexpr uint8_t WAKE_UP_REPLY_COUNT = 4;
constexpr uint8_t WAKE_UP_REPLIES[WAKE_UP_REPLY_COUNT] = {0x3F, 0xE3, 0xE4, 0xE5};

// Sent at the probe rate, expected back at the echo rate ('Q').
constexpr uint8_t SPEED_PROBE = 0x51;
// The probe and echo divisors are these multiples of the port's clock
// multiplier: 19200 and 9600 bit/s on a standard 1.8432 MHz UART.
constexpr uint8_t PROBE_DIVISOR_FACTOR = 6;
constexpr uint8_t ECHO_DIVISOR_FACTOR = 12;

// Platform codes of the modems this firmware fits.
constexpr uint8_t ACCEPTED_PLATFORM_COUNT = 4;
constexpr uint16_t ACCEPTED_PLATFORMS[ACCEPTED_PLATFORM_COUNT] = {13, 12, 2, 9};

// Sent instead of the phase byte when the modem is not accepted.
constexpr uint8_t HANDSHAKE_REFUSAL = 0x00;

// Timing, in BIOS timer ticks (18.2 per second).
constexpr uint16_t HANDSHAKE_TICKS = 180;   // the whole exchange, about 9.9 s
constexpr uint16_t PROBE_DRAIN_TICKS = 2;   // bytes heard at the probe rate are dropped

// What one handshake learns about the modem.  Position 0 is the wake-up
// reply; positions 1 to 4 are the identity bytes in arrival order.
enum {
    IDENTITY_WAKE_UP_REPLY = 0,
    IDENTITY_COUNTRY = 1,   // not examined
    IDENTITY_PLATFORM = 2,  // compared with ACCEPTED_PLATFORMS
    IDENTITY_MUST_BE_ZERO = 3,
    IDENTITY_SPARE = 4,     // not examined
    IDENTITY_LENGTH = 5
};
struct ModemIdentity {
    uint8_t bytes[IDENTITY_LENGTH];
    // Identity bytes (positions 1 to 4) that have arrived; a position is
    // looked at only once it has been filled.
    uint8_t identity_received;
};

// True when a platform code is one of ACCEPTED_PLATFORMS.
bool platform_accepted(uint8_t platform_code);

// Runs one handshake.  `phase_byte` is PHASE_LOADER or PHASE_CODE and is
// sent unchanged on success; `check_select` picks the check value sent
// after it.  Needs the serial link installed with flow control off.
// Returns ST_HANDSHAKE_COMPLETE, ST_HANDSHAKE_FAILED or
// ST_PLATFORM_MISMATCH.  Sets run_state.platform_ok once a platform has
// been accepted; nothing ever clears it.
ModemStatus run_handshake(uint8_t phase_byte, uint16_t check_select);

#endif
