#include "serial/byte_wait.h"

#include "serial/hw.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"

bool serial_wait_for_byte(uint8_t &byte, void (*each_turn)(void)) {
    for (;;) {
        if (serial_get_byte(byte) != 0) return true;
        if (tick_countdown.reply == 0) return false;
        if (each_turn) each_turn();
        hw_relax();
    }
}
