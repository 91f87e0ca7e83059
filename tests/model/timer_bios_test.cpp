// The timer tick on IRQ 0 and the BIOS's INT 08h / INT 1Ch.
#include "model_fixture.h"

#include "bios/bios.h"

using namespace vantor::pc;

namespace {

constexpr FarPointer USER_HOOK = far_address(0x3000, 0x0000);

class TimerBiosTest : public ModelTest {};

TEST_F(TimerBiosTest, TicksComeAtExactly65536Over1193182SecondsWithoutDrift) {
    EXPECT_EQ(timer_tick_time(1), 54925401u);  // 65536 / 1193182 s, rounded
    EXPECT_EQ(timer_tick_time(18), 988657221u);
    // The last tick of a virtual hour, computed from k rather than summed
    // (summing the rounded period would be 10 us off by now).
    EXPECT_EQ(timer_tick_time(65543), 3599975567851u);
    EXPECT_EQ(timer_tick_time(65544), 3600030493252u);
    EXPECT_EQ(timer_tick_time(1193182), 65536ull * NANOSECONDS_PER_SECOND);
}

TEST_F(TimerBiosTest, EighteenPointTwoTicksPerVirtualSecond) {
    clock_run_until(10 * NANOSECONDS_PER_SECOND);
    EXPECT_EQ(timer_ticks(), 182u);
    EXPECT_EQ(bios_tick_count(), 182u);
    clock_run_until(100 * NANOSECONDS_PER_SECOND);
    EXPECT_EQ(bios_tick_count(), 1820u);  // 1820.65 ticks
}

TEST_F(TimerBiosTest, Int08CallsInt1cOncePerTickWithIrq0InService) {
    std::vector<std::pair<uint32_t, uint8_t>> calls;  // (tick count, ISR) at each call
    install(0x1C, USER_HOOK, [&] { calls.push_back({bios_tick_count(), pic_isr()}); });
    clock_run_until(timer_tick_time(3));
    const std::vector<std::pair<uint32_t, uint8_t>> expected = {{1, 0x01}, {2, 0x01}, {3, 0x01}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(pic_isr(), 0x00);  // EOI after the hook returned
}

TEST_F(TimerBiosTest, TicksWhileInterruptsAreOffAreCaughtOnlyOnce) {
    // The 8259 latches one request; a PC with IF clear for several ticks
    // loses the ones in between, as a real one does.
    cpu_set_interrupt_flag(false);
    for (uint64_t k = 1; k <= 3; ++k) clock_run_until(timer_tick_time(k));
    EXPECT_EQ(bios_tick_count(), 0u);
    hw_enable_interrupts();
    EXPECT_EQ(bios_tick_count(), 1u);
}

TEST_F(TimerBiosTest, MidnightWrapsTheCountAndSetsTheFlag) {
    bios_set_tick_count(BIOS_TICKS_PER_DAY - 1);
    clock_run_until(timer_tick_time(1));
    EXPECT_EQ(bios_tick_count(), 0u);
    EXPECT_EQ(bios_midnight_flag(), 1);
    EXPECT_EQ(memory_read32(linear(0x40, 0x6C)), 0u);
}

TEST_F(TimerBiosTest, BiosDataAreaListsTheComPorts) {
    EXPECT_EQ(memory_read16(linear(0x40, 0x00)), 0x3F8);
    EXPECT_EQ(memory_read16(linear(0x40, 0x02)), 0x2F8);
    EXPECT_EQ(memory_read16(linear(0x40, 0x04)), 0x3E8);
    EXPECT_EQ(memory_read16(linear(0x40, 0x06)), 0x2E8);
}

}  // namespace
