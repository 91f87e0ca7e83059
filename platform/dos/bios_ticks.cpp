#include "bios_ticks.h"

uint32_t bios_ticks_for_seconds(uint16_t seconds) {
    // seconds * 1193182 / 65536, rounded up, without 64-bit arithmetic:
    // 1193182 = 18 * 65536 + 13534, and 13534 * 65535 fits in 32 bits.
    uint32_t fraction = (uint32_t)seconds * 13534u;
    return (uint32_t)seconds * 18u + (fraction + 65535u) / 65536u;
}

uint32_t bios_ticks_elapsed(uint32_t earlier, uint32_t later) {
    if (later >= earlier) {
        return later - earlier;
    }
    // The count went back: midnight passed (or someone set the clock
    // back).  Count up to the reset and on from 0, so the wait still ends.
    uint32_t before_reset = earlier < BIOS_TICKS_PER_DAY ? BIOS_TICKS_PER_DAY - earlier : 1u;
    return before_reset + later;
}
