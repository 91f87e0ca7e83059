#include "devices/timer.h"

#include "devices/pic.h"

namespace vantor::pc {

namespace {

constexpr int TIMER_IRQ = 0;

struct Timer {
    uint64_t ticks = 0;
};

Timer timer;

void schedule_tick(uint64_t k);

// Channel 0 runs as a square wave (mode 3): its output rises once per
// period and falls half a period later.  The 8259's request lasts while the
// output is high, so a tick not taken within half a period is lost.
void raise_tick(uint64_t k) {
    timer.ticks = k;
    pic_set_irq_line(TIMER_IRQ, true);
    const Nanoseconds fall = (timer_tick_time(k) + timer_tick_time(k + 1)) / 2;
    // The fall needs no wake-up of its own on the wall clock: nothing runs
    // while the host sleeps, and it runs before the next rise.
    clock_schedule_quiet(fall, [] { pic_set_irq_line(TIMER_IRQ, false); });
    schedule_tick(k + 1);
}

void schedule_tick(uint64_t k) {
    clock_schedule(timer_tick_time(k), [k] { raise_tick(k); });
}

}  // namespace

Nanoseconds timer_tick_time(uint64_t k) {
    // k * 65536 * 1e9 / 1193182 in 128 bits, rounded to nearest.
    const unsigned __int128 numerator =
        static_cast<unsigned __int128>(k) * TIMER_TICK_DIVISOR * NANOSECONDS_PER_SECOND;
    return static_cast<Nanoseconds>((numerator + TIMER_INPUT_HZ / 2) / TIMER_INPUT_HZ);
}

void timer_reset() {
    timer = Timer{};
    schedule_tick(1);
}

uint64_t timer_ticks() { return timer.ticks; }

}  // namespace vantor::pc
