// Sleeping whole seconds by the BIOS tick count.
#include "base/dos_services.h"

#include "bios_ticks.h"
#include "far_memory.h"
#include "serial/hw.h"

namespace {

const uint16_t BIOS_DATA_SEGMENT = 0x0040;
const uint16_t BIOS_TICK_COUNT = 0x006C;  // 32 bits, ticks since midnight

uint32_t bios_tick_count() {
    // One 32-bit read: the timer interrupt cannot split it.
    return far_read32(BIOS_DATA_SEGMENT, BIOS_TICK_COUNT);
}

}  // namespace

void dos_sleep_seconds(uint16_t seconds) {
    if (seconds == 0) {
        return;
    }
    // The count only moves while the timer interrupt is served.
    uint16_t caller_interrupts = hw_save_and_disable();
    hw_enable_interrupts();

    // Start at a tick edge, so the ticks counted are whole periods and the
    // sleep lasts at least the time asked for.
    uint32_t last = bios_tick_count();
    while (bios_tick_count() == last) {
        hw_relax();
    }
    last = bios_tick_count();

    uint32_t wanted = bios_ticks_for_seconds(seconds);
    uint32_t elapsed = 0;
    while (elapsed < wanted) {
        uint32_t now = bios_tick_count();
        if (now != last) {
            elapsed += bios_ticks_elapsed(last, now);
            last = now;
        }
        hw_relax();
    }
    hw_restore_interrupts(caller_interrupts);
}
