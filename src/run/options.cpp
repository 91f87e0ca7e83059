#include "run/options.h"

#include "run/credits.h"
#include "base/link_settings.h"
#include "base/run_state.h"

const struct RateKey RATE_KEYS[RATE_KEY_COUNT] = {
    {"96", 96, 12},    // 9600 bit/s
    {"19", 192, 6},    // 19200
    {"38", 384, 3},    // 38400
    {"57", 576, 2},    // 57600
    {"11", 1152, 1},   // 115200
};

// The standard PC assignments: COM1/COM3 share IRQ 4, COM2/COM4 IRQ 3.
const struct ComPort COM_PORTS[COM_PORT_COUNT] = {
    {1, 4, 0x3F8},
    {2, 3, 0x2F8},
    {3, 4, 0x3E8},
    {4, 3, 0x2E8},
};

namespace {

char to_upper(char c) {
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit, or -1 for any other character.
int8_t hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return (int8_t)(c - '0');
    c = to_upper(c);
    if (c >= 'A' && c <= 'F') return (int8_t)(c - 'A' + 10);
    return -1;
}

}  // namespace

ModemStatus parse_option(const char* argument) {
    if (argument[0] != '/') {
        return ST_UNKNOWN_OPTION;
    }
    const char* option = argument + 1;
    switch (to_upper(option[0])) {
    case '?': return print_usage();
    case 'A': return parse_address_option(option);
    case 'B': return parse_rate_option(option);
    case 'C': return parse_com_option(option);
    case 'I': return parse_irq_option(option);
    case 'M': return parse_multiplier_option(option);
    case 'P':
        run_state.skip_prompt = 1;
        return ST_CONTINUE;
    case 'Q':
        run_state.verbose = 0;
        return ST_CONTINUE;
    case 'J': return parse_credits_option(option);
    default: return ST_UNKNOWN_OPTION;  // also "/" alone
    }
}

// /A=hex.  Every character after "=" must be a hexadecimal digit.  The
// number is accumulated in 16 bits, so however many digits are given only
// the last four count.  Nothing after "=" leaves the address as it was.
ModemStatus parse_address_option(const char* option) {
    if (option[1] != '=') {
        return ST_SYNTAX_A;
    }
    const char* digits = option + 2;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (hex_digit_value(*p) < 0) {
            return ST_NOT_HEX;
        }
    }
    if (*digits != '\0') {
        uint16_t address = 0;
        for (const char* p = digits; *p != '\0'; ++p) {
            address = (uint16_t)((address << 4) | (uint8_t)hex_digit_value(*p));
        }
        link_settings.base_address = address;
    }
    link_settings.com_port = COM_CUSTOM;
    return ST_CONTINUE;
}

// /B=rate.  Only the first two characters after "=" are the key, so
// /B=19200, /B=19 and /B=19k all mean 19200 bit/s.
ModemStatus parse_rate_option(const char* option) {
    if (option[1] != '=') {
        return ST_SYNTAX_B;
    }
    const char* key = option + 2;
    for (const RateKey& row : RATE_KEYS) {
        // A key that ends early ("/B=1", "/B=") matches no row: its
        // terminating zero differs from the row's character there, and the
        // second character is read only after the first has matched.
        if (key[0] == row.key[0] && key[1] == row.key[1]) {
            link_settings.rate_hundreds = row.rate_hundreds;
            link_settings.divisor = row.divisor;
            return ST_CONTINUE;
        }
    }
    return ST_BAD_BIT_RATE;
}

// /C=n.  The port number sets number, IRQ and base address together.
ModemStatus parse_com_option(const char* option) {
    if (option[1] != '=') {
        return ST_SYNTAX_C;
    }
    char n = option[2];
    if (n < '1' || n > '4') {
        return ST_BAD_COM_PORT;
    }
    const ComPort& row = COM_PORTS[n - '1'];
    link_settings.com_port = row.com_port;
    link_settings.irq = row.irq;
    link_settings.base_address = row.base_address;
    return ST_CONTINUE;
}

// /I=n.  The IRQs a PC's ISA serial card can be jumpered to.  The port
// counts as custom from the moment the option is seen, even when the
// option then fails.
ModemStatus parse_irq_option(const char* option) {
    link_settings.com_port = COM_CUSTOM;
    if (option[1] != '=') {
        return ST_SYNTAX_I;
    }
    char n = option[2];
    if (n != '2' && n != '3' && n != '4' && n != '5' && n != '7') {
        return ST_BAD_IRQ;
    }
    link_settings.irq = (uint8_t)(n - '0');
    return ST_CONTINUE;
}

// /M=n or /Mn.  Never fails: anything but 1 to 8 gives the plain clock.
ModemStatus parse_multiplier_option(const char* option) {
    const char* p = option + 1;
    if (*p == '=') {
        ++p;
    }
    uint8_t multiplier = (uint8_t)((uint8_t)*p - (uint8_t)'0');
    if (multiplier == 0 || multiplier > MAX_MULTIPLIER) {
        multiplier = 1;
    }
    link_settings.multiplier = multiplier;
    return ST_CONTINUE;
}

// /JOX shows the credits screen.  Any other /J... stops the run quietly
// the same way, without the screen.
ModemStatus parse_credits_option(const char* option) {
    static const char KEYWORD[] = "JOX";
    for (uint8_t i = 0; i < 3; ++i) {
        if (option[i] == '\0' || to_upper(option[i]) != KEYWORD[i]) {
            return ST_STOP_OK;
        }
    }
    return show_credits();
}
