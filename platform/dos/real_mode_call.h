// Software interrupts into DOS and the BIOS with a block of registers.
//
// The services take their arguments in the 16-bit registers and report in
// them and in the carry flag.  Rather than spell out register constraints
// for every call, the services fill a RealModeRegisters block and one
// assembly routine per interrupt loads it, executes INT and stores the
// registers and flags back.  The routine keeps every other register
// (32-bit halves included) and the program's DS; ES is taken from the
// block for the call and put back afterwards.
#ifndef VANTOR_DOS_REAL_MODE_CALL_H
#define VANTOR_DOS_REAL_MODE_CALL_H

#include <stdint.h>

struct RealModeRegisters {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
    uint16_t bp;
    uint16_t es;     // in and out
    uint16_t flags;  // out: FLAGS after the interrupt
};

enum {
    FLAG_CARRY = 0x0001,       // DOS reports failure with carry set
    FLAG_ZERO = 0x0040,
    FLAG_INTERRUPT = 0x0200
};

extern "C" {
void dos_call_interrupt_21(struct RealModeRegisters* registers);
void bios_call_interrupt_10(struct RealModeRegisters* registers);
void bios_call_interrupt_15(struct RealModeRegisters* registers);
}

// A block for a call with AX = ax and everything else 0, except ES, which
// holds the program's own segment so that ES:xx arguments point into it.
struct RealModeRegisters real_mode_registers(uint16_t ax);

// The offset of an object in the program's segment, for the DS:DX and
// ES:BX style arguments.
static inline uint16_t real_mode_offset(const void* object) {
    return (uint16_t)(uintptr_t)object;
}

static inline bool real_mode_carry(const struct RealModeRegisters& registers) {
    return (registers.flags & FLAG_CARRY) != 0;
}

#endif
