// The thin seam between the program and the PC it runs on.
//
// Everything the serial link does to the machine goes through these free
// functions: byte-wide I/O ports, the CPU's interrupt flag, the real-mode
// interrupt vector table and the busy-wait hook.  There is one
// implementation per machine, chosen at link time (the ports at compile
// time, by the machine's hw_ports.h): platform/dos talks to the real
// hardware, platform/host to the PC model.
#ifndef VANTOR_SERIAL_HW_H
#define VANTOR_SERIAL_HW_H

#include <stdint.h>

// A real-mode far pointer as it sits in the vector table: vector k occupies
// the four bytes at 4*k, offset word first, segment word second, so read as
// one little-endian 32-bit word the offset is the low half and the segment
// the high half.
typedef uint32_t FarPointer;

static inline FarPointer hw_far_pointer(uint16_t segment, uint16_t offset) {
    return ((FarPointer)segment << 16) | offset;
}
static inline uint16_t hw_far_segment(FarPointer p) { return (uint16_t)(p >> 16); }
static inline uint16_t hw_far_offset(FarPointer p) { return (uint16_t)(p & 0xFFFFu); }

// I/O ports: uint8_t hw_in(uint16_t port) and void hw_out(uint16_t port,
// uint8_t value), from the machine's own header on the include path: on DOS
// the IN and OUT instructions inline, on the host calls into the PC model.
#include <hw_ports.h>

// The CPU's interrupt flag.  hw_save_and_disable returns a token for the
// previous state that hw_restore_interrupts puts back (enabled stays
// enabled, disabled stays disabled).
void hw_disable_interrupts(void);
void hw_enable_interrupts(void);
uint16_t hw_save_and_disable(void);
void hw_restore_interrupts(uint16_t saved);

// The real-mode interrupt vector table.
FarPointer hw_get_vector(uint8_t vector);
void hw_set_vector(uint8_t vector, FarPointer handler);

// The program's interrupt handlers, as the far pointer that goes into
// the vector table.  On DOS these are the assembly entry stubs that switch
// to a private stack and call the C++ handler; on the host they are
// addresses that the PC model maps onto the same C++ functions.
enum HwHandler {
    HW_UART_HANDLER,      // uart_interrupt, on the COM port's IRQ
    HW_TICK_HANDLER,      // tick_interrupt, on INT 1Ch
    HW_KEYBOARD_HANDLER,  // keyboard_interrupt, on INT 9
    HW_CRITICAL_ERROR_HANDLER  // critical_error_interrupt, on INT 24h
};
FarPointer hw_handler_vector(enum HwHandler handler);

// Calls the handler at a saved vector the way INT does: the flags go on the
// stack first, so the handler's IRET returns here.  Used to chain the timer
// tick to whoever had INT 1Ch before us.  C linkage: on DOS it is assembly.
extern "C" void hw_call_vector(FarPointer handler);

// Every busy-wait loop calls this once per turn.  On DOS it does nothing;
// on the host it lets the PC model's time run on to the next event (or
// sleeps until then in real-clock mode) and delivers pending interrupts.
void hw_relax(void);

#endif
