// Reads and writes outside the program's segment.
//
// The program's own pointers are 16-bit offsets in one segment, so memory
// elsewhere (the interrupt vector table at 0000:0000, the BIOS data area at
// 0040:0000, the firmware blocks above the program) is reached as
// segment:offset through FS.  The compiled code never uses FS itself, so
// loading it here disturbs nothing; each access is one instruction, so an
// interrupt sees it either done or not done.
#ifndef VANTOR_DOS_FAR_MEMORY_H
#define VANTOR_DOS_FAR_MEMORY_H

#include <stdint.h>

static inline uint8_t far_read8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    __asm__ volatile("movw %w1, %%fs\n\t"
                     "movb %%fs:(%2), %0"
                     : "=q"(value)
                     : "r"(segment), "r"((uint32_t)offset)
                     : "memory");
    return value;
}

static inline uint32_t far_read32(uint16_t segment, uint16_t offset) {
    uint32_t value;
    __asm__ volatile("movw %w1, %%fs\n\t"
                     "movl %%fs:(%2), %0"
                     : "=r"(value)
                     : "r"(segment), "r"((uint32_t)offset)
                     : "memory");
    return value;
}

static inline void far_write32(uint16_t segment, uint16_t offset, uint32_t value) {
    __asm__ volatile("movw %w0, %%fs\n\t"
                     "movl %2, %%fs:(%1)"
                     :
                     : "r"(segment), "r"((uint32_t)offset), "r"(value)
                     : "memory");
}

static inline void far_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    __asm__ volatile("movw %w0, %%fs\n\t"
                     "movb %2, %%fs:(%1)"
                     :
                     : "r"(segment), "r"((uint32_t)offset), "q"(value)
                     : "memory");
}

// For a run of reads in one segment with no call between them: FS is
// loaded once, then each read takes it as it stands.  An interrupt leaves
// FS as it was (the entry routines that run code using FS put it back).
static inline void far_select_fs(uint16_t segment) {
    __asm__ volatile("movw %w0, %%fs" : : "r"(segment) : "memory");
}

static inline uint8_t far_fs_read8(uint16_t offset) {
    uint8_t value;
    __asm__ volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"((uint32_t)offset) : "memory");
    return value;
}

static inline uint32_t far_fs_read32(uint16_t offset) {
    uint32_t value;
    __asm__ volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"((uint32_t)offset) : "memory");
    return value;
}

#endif
