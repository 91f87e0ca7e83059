/*
 * Keeps the megabyte as one flat byte array. The word and double-word accessors are built from the
 * byte ones, so every byte is masked on its own and a value may straddle the top: a word at FFFFFh
 * takes its high byte from address 0.
 */
#include "devices/memory.h"

#include <cstring>

namespace vantor::pc {

namespace {
uint8_t memory_bytes[MEMORY_SIZE];
// Masking equals wrapping only while MEMORY_SIZE is a power of two.
constexpr uint32_t ADDRESS_MASK = MEMORY_SIZE - 1;
}  // namespace

uint32_t linear(uint16_t segment, uint16_t offset) {
    // FFFF:0010 gives FFFF0h + 10h = 100000h, which wraps to 0.
    return ((static_cast<uint32_t>(segment) << 4) + offset) & ADDRESS_MASK;
}

void memory_reset() { std::memset(memory_bytes, 0, sizeof memory_bytes); }

uint8_t memory_read8(uint32_t address) { return memory_bytes[address & ADDRESS_MASK]; }

void memory_write8(uint32_t address, uint8_t value) { memory_bytes[address & ADDRESS_MASK] = value; }

uint16_t memory_read16(uint32_t address) {
    return static_cast<uint16_t>(memory_read8(address) | (memory_read8(address + 1) << 8));
}

void memory_write16(uint32_t address, uint16_t value) {
    memory_write8(address, static_cast<uint8_t>(value));
    memory_write8(address + 1, static_cast<uint8_t>(value >> 8));
}

uint32_t memory_read32(uint32_t address) {
    return memory_read16(address) | (static_cast<uint32_t>(memory_read16(address + 2)) << 16);
}

void memory_write32(uint32_t address, uint32_t value) {
    memory_write16(address, static_cast<uint16_t>(value));
    memory_write16(address + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace vantor::pc
