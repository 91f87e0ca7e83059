#include "serial/keyboard_lock.h"

#include "serial/handlers.h"
#include "serial/uart_registers.h"

volatile FarPointer saved_keyboard_vector;

void keyboard_lock(void) {
    uint16_t interrupts = hw_save_and_disable();
    saved_keyboard_vector = hw_get_vector(KEYBOARD_VECTOR);
    hw_set_vector(KEYBOARD_VECTOR, hw_handler_vector(HW_KEYBOARD_HANDLER));
    hw_restore_interrupts(interrupts);
}

void keyboard_unlock(void) {
    uint16_t interrupts = hw_save_and_disable();
    hw_set_vector(KEYBOARD_VECTOR, saved_keyboard_vector);
    hw_restore_interrupts(interrupts);
}

// Reading the data port empties the 8042's output buffer, which lets it
// deliver the next scan code; with the buffer empty there is nothing to
// read.  The EOI is sent either way, and the BIOS handler is not called.
void keyboard_interrupt(void) {
    if (hw_in(KBD_STATUS) & KBD_STATUS_OBF) (void)hw_in(KBD_DATA);
    hw_out(PIC_COMMAND, PIC_EOI);
}
