// Memory outside the stand's segment: the program, its PSP, the vector
// table and the BIOS data area, through the DOS build's FS accessors.
#ifndef VANTOR_TESTS_PCS_FAR_H
#define VANTOR_TESTS_PCS_FAR_H

#include <stdint.h>

#include "far_memory.h"

static inline uint16_t far_read16(uint16_t segment, uint16_t offset) {
    return (uint16_t)(far_read8(segment, offset) | (uint16_t)far_read8(segment, (uint16_t)(offset + 1)) << 8);
}

static inline void far_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    far_write8(segment, offset, (uint8_t)value);
    far_write8(segment, (uint16_t)(offset + 1), (uint8_t)(value >> 8));
}

enum : uint16_t {
    VECTOR_TABLE_SEGMENT = 0x0000,
    BIOS_DATA_SEGMENT = 0x0040,
    BIOS_MEMORY_KIB = 0x0013,  // conventional memory in KiB
};

static inline uint32_t vector_get(uint8_t vector) {
    return far_read32(VECTOR_TABLE_SEGMENT, (uint16_t)(vector * 4u));
}

static inline void vector_set(uint8_t vector, uint32_t pointer) {
    far_write32(VECTOR_TABLE_SEGMENT, (uint16_t)(vector * 4u), pointer);
}

#endif
