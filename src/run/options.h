// The command-line options.  Each argument is handed to parse_option in
// turn; ST_CONTINUE lets the pass go on, any other result stops it and
// becomes the run's status.  The handlers print nothing of their own
// (except /?, which is the usage text, and /JOX, the credits screen).
//
//   /?        usage text                      /M=n, /Mn  port clock multiplier
//   /A=hex    UART base address (custom port) /P         no settings prompt
//   /B=rate   bit rate (first two digits)     /Q         quiet: no banner, no prompt
//   /C=n      COM port 1 to 4                 /JOX       credits screen
//   /I=n      IRQ 2, 3, 4, 5 or 7 (custom port)
//
// Option letters are taken in either case, and characters after what an
// option reads are ignored (/Quiet is /Q).
#ifndef VANTOR_RUN_OPTIONS_H
#define VANTOR_RUN_OPTIONS_H

#include <stdint.h>

#include "base/status.h"

// One row of the bit-rate table: the two characters that select it after
// "/B=", and what it sets.
struct RateKey {
    char key[3];
    uint16_t rate_hundreds;
    uint8_t divisor;
};
enum { RATE_KEY_COUNT = 5 };
extern const struct RateKey RATE_KEYS[RATE_KEY_COUNT];

// One row of the COM port table of /C.
struct ComPort {
    uint8_t com_port;
    uint8_t irq;
    uint16_t base_address;
};
enum { COM_PORT_COUNT = 4 };
extern const struct ComPort COM_PORTS[COM_PORT_COUNT];

// Multipliers above this (and 0) are taken as 1.
enum { MAX_MULTIPLIER = 8 };

ModemStatus parse_option(const char* argument);

// Each takes the argument from its option letter on.
ModemStatus parse_address_option(const char* option);
ModemStatus parse_rate_option(const char* option);
ModemStatus parse_com_option(const char* option);
ModemStatus parse_irq_option(const char* option);
ModemStatus parse_multiplier_option(const char* option);
ModemStatus parse_credits_option(const char* option);

#endif
