// The tick countdowns: one decrement per timer tick while the link is
// installed, none below zero, and the tick passed on to INT 1Ch's previous
// owner after the decrements.
#include "serial_fixture.h"

#include "bios/bios.h"
#include "devices/cpu.h"
#include "serial/hw.h"
#include "serial/port_setup.h"
#include "serial/tick_countdown.h"
#include "serial/uart_registers.h"
#include "devices/timer.h"
#include "devices/vectors.h"

using namespace vantor::pc;

namespace {

using TickCountdownTest = SerialTest;

struct Counters {
    uint16_t reply, pacing, progress;
    bool operator==(const Counters&) const = default;
};

Counters counters() {
    return {tick_countdown.reply, tick_countdown.pacing, tick_countdown.progress};
}

void set_counters(Counters c) {
    tick_countdown.reply = c.reply;
    tick_countdown.pacing = c.pacing;
    tick_countdown.progress = c.progress;
}

std::ostream& operator<<(std::ostream& out, const Counters& c) {
    return out << "{" << c.reply << ", " << c.pacing << ", " << c.progress << "}";
}

TEST_F(TickCountdownTest, EachTickDecrementsEveryNonZeroCounterOnce) {
    serial_install();
    set_counters({3, 1, 0});
    run_one_tick();
    EXPECT_EQ(counters(), (Counters{2, 0, 0}));
    run_one_tick();
    EXPECT_EQ(counters(), (Counters{1, 0, 0}));
    set_counters({1, 0xFFFF, 2});
    run_one_tick();
    EXPECT_EQ(counters(), (Counters{0, 0xFFFE, 1}));
    run_one_tick();
    EXPECT_EQ(counters(), (Counters{0, 0xFFFD, 0}));
}

// A wait of N ticks set right after a tick lasts N tick periods.
TEST_F(TickCountdownTest, AWaitOfNTicksEndsAtTheNthTick) {
    serial_install();
    run_one_tick();
    const uint64_t first = timer_ticks();
    tick_countdown.reply = 180;
    ASSERT_TRUE(run_until([] { return tick_countdown.reply == 0; },
                          11 * NANOSECONDS_PER_SECOND));
    EXPECT_EQ(timer_ticks() - first, 180u);
    EXPECT_EQ(clock_now(), timer_tick_time(first + 180));
}

// The previous INT 1Ch handler still gets every tick, once, and sees the
// counters already decremented; it runs with interrupts off.
TEST_F(TickCountdownTest, PreviousTickHandlerRunsOncePerTickAfterTheDecrements) {
    constexpr FarPointer PREVIOUS = far_address(0x2000, 0x0040);
    std::vector<Counters> seen;
    bool interrupts_were_on = false;
    vectors_register_code(PREVIOUS, "previous INT 1Ch owner", [&] {
        seen.push_back(counters());
        interrupts_were_on |= cpu_interrupt_flag();
    });
    hw_set_vector(TICK_VECTOR, PREVIOUS);

    serial_install();
    set_counters({2, 0, 1});
    const uint32_t bios_before = bios_tick_count();
    for (int i = 0; i < 4; ++i) run_one_tick();

    EXPECT_EQ(seen, (std::vector<Counters>{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_FALSE(interrupts_were_on);
    EXPECT_EQ(bios_tick_count() - bios_before, 4u);

    // Removed: the counters stand still and the previous owner is called
    // straight from the BIOS again.
    serial_remove();
    EXPECT_EQ(hw_get_vector(TICK_VECTOR), PREVIOUS);
    set_counters({5, 5, 5});
    run_one_tick();
    EXPECT_EQ(counters(), (Counters{5, 5, 5}));
    EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
