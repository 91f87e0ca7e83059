// Sleeping whole seconds by the BIOS tick count, on the virtual clock.
#include "bios/bios.h"
#include "console_fixture.h"
#include "devices/timer.h"

using namespace vantor::pc;

namespace {

constexpr double TICK_NS = 65536.0 * 1e9 / 1193182.0;

struct SleepCase {
    uint16_t seconds;
    uint32_t ticks;  // whole ticks covering the seconds
};

TEST_F(ConsoleTest, SleepCountsTheTicksThatCoverTheSeconds) {
    const SleepCase cases[] = {{1, 19}, {4, 73}, {10, 183}};
    for (const auto& c : cases) {
        const uint32_t ticks_before = bios_tick_count();
        const Nanoseconds before = clock_now();
        dos_sleep_seconds(c.seconds);
        EXPECT_EQ(bios_tick_count() - ticks_before, c.ticks) << c.seconds << " s";
        const double slept = static_cast<double>(clock_now() - before);
        EXPECT_GE(slept, (c.ticks - 1) * TICK_NS) << c.seconds << " s";
        EXPECT_LE(slept, c.ticks * TICK_NS + 1) << c.seconds << " s";
        EXPECT_GE(slept, c.seconds * 1e9 - TICK_NS) << c.seconds << " s";
    }
}

TEST_F(ConsoleTest, SleepOfZeroReturnsAtOnce) {
    const Nanoseconds before = clock_now();
    dos_sleep_seconds(0);
    EXPECT_EQ(clock_now(), before);
}

TEST_F(ConsoleTest, SleepAcrossMidnightEnds) {
    bios_set_tick_count(BIOS_TICKS_PER_DAY - 5);
    dos_sleep_seconds(1);
    EXPECT_EQ(bios_tick_count(), 19u - 5u);
    EXPECT_NE(bios_midnight_flag(), 0);
}

TEST_F(ConsoleTest, SleepWithInterruptsOffStillSeesTicks) {
    cpu_set_interrupt_flag(false);
    const uint32_t before = bios_tick_count();
    dos_sleep_seconds(1);
    EXPECT_EQ(bios_tick_count() - before, 19u);
    EXPECT_FALSE(cpu_interrupt_flag());
}

}  // namespace
