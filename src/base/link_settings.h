// The serial port and speed a run uses, filled by the options.
#ifndef VANTOR_BASE_LINK_SETTINGS_H
#define VANTOR_BASE_LINK_SETTINGS_H

#include <stdint.h>

// com_port after /A or /I: a port given by address or IRQ, not by number.
enum { COM_CUSTOM = 5 };

struct LinkSettings {
    uint8_t com_port;        // 1 to 4, or COM_CUSTOM
    uint8_t irq;             // IRQ line of the UART
    uint16_t base_address;   // I/O address of the UART's register 0
    uint16_t rate_hundreds;  // bit rate / 100, for the settings display
    uint8_t divisor;         // divisor latch low byte (115200 / bit rate); high byte 0
    uint8_t multiplier;      // clock multiplier of a high-speed port, 1 to 8
};

// Starts as COM 2, IRQ 3, base 0x2F8, 57600 bit/s, multiplier 1.
extern struct LinkSettings link_settings;

#endif
