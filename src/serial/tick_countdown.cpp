#include "serial/tick_countdown.h"

#include "serial/handlers.h"
#include "serial/serial_link.h"

struct TickCountdown tick_countdown;
volatile FarPointer saved_tick_vector;

namespace {

// One whole read, one whole write: the foreground is interrupted while this
// runs, so the test and the decrement cannot be split by it.
void countdown_step(volatile uint16_t &counter) {
    uint16_t ticks = counter;
    if (ticks != 0) counter = (uint16_t)(ticks - 1);
}

}  // namespace

void tick_interrupt(void) {
    countdown_step(tick_countdown.reply);
    countdown_step(tick_countdown.pacing);
    countdown_step(tick_countdown.progress);
    tx_watch();
    // Whoever had INT 1Ch before us still gets every tick, after our
    // decrements.  Interrupts stay off: we never enable them here.
    hw_call_vector(saved_tick_vector);
}
