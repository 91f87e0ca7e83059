// Arithmetic on the BIOS tick count at 0040:006Ch.
//
// The BIOS timer interrupt counts ticks of 65536 / 1193182 s (about
// 54.9 ms, 18.2 per second) since midnight.  When the count reaches
// 1800B0h, a day's worth, the BIOS sets it back to 0 and sets the
// midnight flag at 0040:0070h, which DOS consumes to advance the date.
// Pure functions, so that they can be checked off the target.
#ifndef VANTOR_DOS_BIOS_TICKS_H
#define VANTOR_DOS_BIOS_TICKS_H

#include <stdint.h>

enum : uint32_t { BIOS_TICKS_PER_DAY = 0x1800B0u };

// The number of whole ticks that last at least `seconds` seconds.
uint32_t bios_ticks_for_seconds(uint16_t seconds);

// Ticks from the count `earlier` to the later count `later`, across the
// midnight reset when `later` is smaller.
uint32_t bios_ticks_elapsed(uint32_t earlier, uint32_t later);

#endif
