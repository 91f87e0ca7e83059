// Which processor the PC has, as far as real-mode FLAGS show it.
//
// The generations differ in the top four bits of FLAGS, which is how a
// program tells them apart before it runs anything a 386 alone can: an
// 8086, 8088, V20 or 80186 always reads bits 12 to 15 as 1s; a 286 in real
// mode always reads them as 0s; a 386 or later keeps IOPL (bits 12, 13) and
// NT (bit 14) as POPF set them and reads bit 15 as 0.  On all of them bit 1
// reads as 1 and bits 3 and 5 as 0.
#ifndef VANTOR_HOST_CPU_GENERATION_H
#define VANTOR_HOST_CPU_GENERATION_H

#include <cstdint>

namespace vantor::pc {

enum class CpuGeneration { I8086, I286, I386 };

// FLAGS as PUSHF reads them after POPF has loaded `value`, in real mode.
uint16_t cpu_flags_after_popf(CpuGeneration generation, uint16_t value);

}  // namespace vantor::pc

#endif
