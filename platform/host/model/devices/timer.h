// Channel 0 of the 8253 programmable interval timer, as the BIOS leaves it:
// its 1193182 Hz input divided by 65536, a square wave on IRQ 0 (high for half of each period) about 18.2 times
// a second.  The program never reprograms the timer, so the model offers
// no timer ports; the tick is a repeating clock event.
#ifndef VANTOR_HOST_TIMER_H
#define VANTOR_HOST_TIMER_H

#include <cstdint>

#include "devices/clock.h"

namespace vantor::pc {

constexpr uint32_t TIMER_INPUT_HZ = 1193182;
constexpr uint32_t TIMER_TICK_DIVISOR = 65536;

// The time of tick k (k = 1 is the first after the reset), computed from k
// directly so that the ticks never drift: k * 65536 / 1193182 s, rounded
// to the nearest nanosecond.
Nanoseconds timer_tick_time(uint64_t k);

// Schedules the first tick after time 0.  Called after clock_reset.
void timer_reset();

// Ticks raised on IRQ 0 since the reset.
uint64_t timer_ticks();

}  // namespace vantor::pc

#endif
