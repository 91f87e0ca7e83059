// What the stand's parts share: the assembly routines of stand_entry.S,
// the register frame of a DOS call and the machine's ports and places.
#ifndef VANTOR_TESTS_PCS_STAND_H
#define VANTOR_TESTS_PCS_STAND_H

#include <stdint.h>

// The registers of the program's current INT 21h call.  The service reads
// its arguments here and leaves its results here; the entry puts them
// back into the program's registers, and of FLAGS only CF and ZF.
struct DosFrame {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags;
};

enum {
    FLAG_CARRY = 0x0001,
    FLAG_ZERO = 0x0040,
};

// Ports of the machine.
enum : uint16_t {
    PIC_MASTER_COMMAND = 0x20,
    PIC_MASTER_MASK = 0x21,
    PIC_SLAVE_COMMAND = 0xA0,
    PIC_SLAVE_MASK = 0xA1,
    DEBUGCON_PORT = 0xE9,    // the debug console (QEMU's, Bochs's): the program's standard output
    DEBUG_EXIT_PORT = 0xF4,  // QEMU's ISA debug-exit: ends QEMU with (v << 1) | 1
    REPORT_UART = 0x3F8,     // COM1: the stand's own report
};

enum : uint8_t {
    PIC_EOI = 0x20,
    PIC_READ_ISR = 0x0B,  // OCW3: the next read of the command port gives ISR
    PIC_READ_IRR = 0x0A,
    UART_RBR = 0, UART_THR = 0, UART_IER = 1, UART_IIR = 2, UART_LCR = 3, UART_MCR = 4, UART_LSR = 5,
    UART_IER_THRI = 0x02,
    UART_IIR_NO_INTERRUPT = 0x01,
    UART_IIR_ID_MASK = 0x06,
    UART_LCR_DLAB = 0x80,
    UART_MCR_DTR = 0x01,
    UART_MCR_RTS = 0x02,
    UART_MCR_OUT2 = 0x08,
    UART_MCR_LOOP = 0x10,
    UART_LSR_THRE = 0x20,
};

// Vectors of the DOS interface.
enum : uint8_t {
    VECTOR_PROGRAM_END = 0x20,
    VECTOR_DOS = 0x21,
    VECTOR_TERMINATE_ADDRESS = 0x22,
    VECTOR_CTRL_BREAK = 0x23,
    VECTOR_CRITICAL_ERROR = 0x24,
};

extern "C" {
extern DosFrame stand_dos_frame;

uint8_t stand_run_program(uint16_t cs, uint16_t ip, uint16_t ss, uint16_t sp, uint16_t psp);
void stand_int20_entry(void);
void stand_int21_entry(void);
void stand_int23_entry(void);
void stand_int24_entry(void);
void stand_resident_entry(void);
// The timer's hook for the spurious IRQ 7 trial (see trials.h): while
// armed, and while vector 0Fh is no longer what it was found, each tick
// raises INT 0Fh with IRQ 0 in service and counts whether the handler's
// answer ended IRQ 0's service; then it goes on to the saved vector.
void stand_tick_entry(void);
extern uint32_t stand_tick_saved_vector;
extern uint32_t stand_irq7_found_vector;
extern uint16_t stand_spurious_armed;
extern uint16_t stand_spurious_raised;
extern uint16_t stand_spurious_ended_irq0;
// Calls the critical-error handler at `vector` as DOS does (AX, DI, BP:SI
// at a device header of the stand's) and returns its answer, AL.
uint8_t stand_call_critical_error(uint32_t vector, uint16_t ax, uint16_t di);
void stand_call_vector(uint32_t vector);
uint32_t stand_int13(uint16_t ax, uint16_t dx, uint16_t si);
uint32_t stand_int16(uint16_t ax);

// Called from stand_entry.S.
void stand_main(uint32_t boot_drive) __attribute__((noreturn));
uint8_t stand_dos_service(void);
void stand_nested_service(void);
void stand_resident_interrupt(void);
}

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
void interrupts_off(void);
void interrupts_on(void);

// The stand's own segment, for far pointers to its entries.
uint16_t stand_segment(void);
uint32_t far_pointer(uint16_t segment, uint16_t offset);
uint32_t stand_entry_vector(void (*entry)(void));

// Ends QEMU through the debug-exit port with this value; on Bochs, which
// has no such device, halts until the host ends it.
void stand_exit(uint8_t value) __attribute__((noreturn));

#endif
