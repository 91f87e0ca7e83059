// Waiting for one byte from the modem against the reply countdown, the way
// every wait of the protocol for a reply byte does it.
#ifndef VANTOR_SERIAL_BYTE_WAIT_H
#define VANTOR_SERIAL_BYTE_WAIT_H

#include <stdint.h>

// Each turn, in this order: takes a received byte if there is one (returns
// true with it in `byte`); else returns false if tick_countdown.reply reads
// 0; else calls `each_turn` (when not null) and hw_relax.  The caller sets
// the countdown.
bool serial_wait_for_byte(uint8_t &byte, void (*each_turn)(void));

#endif
