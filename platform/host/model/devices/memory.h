// The PC's first megabyte of memory, as real mode sees it.
//
// It holds the interrupt vector table (bytes 0 to 1023: vector k at 4*k,
// offset word then segment word) and the BIOS data area at 0040:0000 (the
// tick count at 0040:006C, the keyboard buffer at 0040:001E with its head
// and tail words at 0040:001A and 0040:001C).  Addresses wrap at 1 MiB, as
// on a machine with the A20 line off.
#ifndef VANTOR_HOST_MEMORY_H
#define VANTOR_HOST_MEMORY_H

#include <cstdint>

namespace vantor::pc {

constexpr uint32_t MEMORY_SIZE = 0x100000;

// segment * 16 + offset, wrapped to 1 MiB.
uint32_t linear(uint16_t segment, uint16_t offset);

// Fills the whole megabyte with zeros.
void memory_reset();

uint8_t memory_read8(uint32_t address);
void memory_write8(uint32_t address, uint8_t value);
// Little-endian words and double words, each byte address wrapped.
uint16_t memory_read16(uint32_t address);
void memory_write16(uint32_t address, uint16_t value);
uint32_t memory_read32(uint32_t address);
void memory_write32(uint32_t address, uint32_t value);

}  // namespace vantor::pc

#endif
