// Countdowns in BIOS timer ticks (65536 / 1193182 s, about 54.9 ms).
//
// The foreground sets a counter with one whole write and polls it until it
// reads 0; tick_interrupt, hung on INT 1Ch by serial_install, brings each
// non-zero counter down by one per tick and then passes the tick on to the
// handler that was there before.  The counters stand still while the serial
// link is removed.  A wait of N ticks lasts between N - 1 and N tick
// periods, since the first decrement may come at any moment after the set.
#ifndef VANTOR_SERIAL_TICK_COUNTDOWN_H
#define VANTOR_SERIAL_TICK_COUNTDOWN_H

#include <stdint.h>

#include "serial/hw.h"

struct TickCountdown {
    volatile uint16_t reply;     // reply and stall time-outs of the protocol
    volatile uint16_t pacing;    // short pauses
    volatile uint16_t progress;  // settle pause, progress dots, end-of-reply gap
};

extern struct TickCountdown tick_countdown;

// The INT 1Ch vector as serial_install found it; tick_interrupt chains
// through it and serial_remove puts it back.
extern volatile FarPointer saved_tick_vector;

#endif
