/*
 * Forces the FLAGS bits that all generations share, then shapes the top nibble by generation.
 */
#include "devices/cpu_generation.h"

namespace vantor::pc {

namespace {

constexpr uint16_t FLAGS_ALWAYS_SET = 0x0002;
constexpr uint16_t FLAGS_ALWAYS_CLEAR = 0x0028;  // bits 3 and 5
constexpr uint16_t FLAGS_TOP_NIBBLE = 0xF000;    // IOPL, NT, bit 15
constexpr uint16_t FLAGS_BIT_15 = 0x8000;

}  // namespace

uint16_t cpu_flags_after_popf(CpuGeneration generation, uint16_t value) {
    uint16_t flags = static_cast<uint16_t>((value | FLAGS_ALWAYS_SET) & ~FLAGS_ALWAYS_CLEAR);
    switch (generation) {
    case CpuGeneration::I8086:
        return static_cast<uint16_t>(flags | FLAGS_TOP_NIBBLE);
    case CpuGeneration::I286:
        return static_cast<uint16_t>(flags & ~FLAGS_TOP_NIBBLE);
    case CpuGeneration::I386:
        // IOPL and NT survive: F000h gives 7002h here, F002h on I8086 and 0002h on I286.
        return static_cast<uint16_t>(flags & ~FLAGS_BIT_15);
    }
    // Reached only by a value outside the enumerators; its top nibble stays as loaded.
    return flags;
}

}  // namespace vantor::pc
