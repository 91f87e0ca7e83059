// The hardware seam on a real PC: port instructions, the interrupt flag,
// the real-mode vector table and the entry stubs of the program's handlers.
#include "serial/hw.h"

#include "far_memory.h"

extern "C" {
// The entry stubs (interrupt_entry.S); only their offsets are used.
void dos_uart_entry(void);
void dos_tick_entry(void);
void dos_keyboard_entry(void);
void dos_critical_error_entry(void);
}

namespace {

// CPU FLAGS bit 9: maskable interrupts enabled.
const uint16_t FLAGS_IF = 0x0200;

// The vector table: vector n's far pointer at 0000:(4 * n).
const uint16_t VECTOR_TABLE_SEGMENT = 0x0000;

uint16_t code_segment() {
    uint16_t segment;
    __asm__("movw %%cs, %0" : "=r"(segment));
    return segment;
}

}  // namespace

// hw_in and hw_out are inline, in hw_ports.h.

void hw_disable_interrupts(void) { __asm__ volatile("cli" : : : "memory"); }

void hw_enable_interrupts(void) { __asm__ volatile("sti" : : : "memory"); }

uint16_t hw_save_and_disable(void) {
    uint16_t flags;
    __asm__ volatile("pushfw\n\t"
                     "popw %0\n\t"
                     "cli"
                     : "=r"(flags)
                     :
                     : "memory");
    return flags;
}

void hw_restore_interrupts(uint16_t saved) {
    // Only IF is given back; the other flags belong to the code in between.
    if (saved & FLAGS_IF) {
        hw_enable_interrupts();
    } else {
        hw_disable_interrupts();
    }
}

FarPointer hw_get_vector(uint8_t vector) {
    uint16_t saved = hw_save_and_disable();
    FarPointer handler = far_read32(VECTOR_TABLE_SEGMENT, (uint16_t)(vector * 4u));
    hw_restore_interrupts(saved);
    return handler;
}

void hw_set_vector(uint8_t vector, FarPointer handler) {
    // One 32-bit store, with interrupts off as well: no interrupt can be
    // taken through a vector that has its new offset but its old segment.
    uint16_t saved = hw_save_and_disable();
    far_write32(VECTOR_TABLE_SEGMENT, (uint16_t)(vector * 4u), handler);
    hw_restore_interrupts(saved);
}

FarPointer hw_handler_vector(enum HwHandler handler) {
    void (*entry)(void) = dos_uart_entry;
    switch (handler) {
    case HW_UART_HANDLER:
        entry = dos_uart_entry;
        break;
    case HW_TICK_HANDLER:
        entry = dos_tick_entry;
        break;
    case HW_KEYBOARD_HANDLER:
        entry = dos_keyboard_entry;
        break;
    case HW_CRITICAL_ERROR_HANDLER:
        entry = dos_critical_error_entry;
        break;
    }
    return hw_far_pointer(code_segment(), (uint16_t)(uintptr_t)entry);
}

// hw_call_vector is in real_mode_call.S: it needs a far call with FLAGS
// pushed in front, which only assembly can express.

void hw_relax(void) {
    // A busy-wait on DOS is a real loop on a real CPU: interrupts arrive
    // between its instructions, so there is nothing to do here.
}
