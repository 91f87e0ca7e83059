#include "serial/critical_error.h"

#include "serial/handlers.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/uart_registers.h"

volatile FarPointer saved_critical_error_vector;

void critical_error_catch(void) {
    uint16_t interrupts = hw_save_and_disable();
    saved_critical_error_vector = hw_get_vector(CRITICAL_ERROR_VECTOR);
    hw_set_vector(CRITICAL_ERROR_VECTOR, hw_handler_vector(HW_CRITICAL_ERROR_HANDLER));
    hw_restore_interrupts(interrupts);
}

void critical_error_release(void) {
    uint16_t interrupts = hw_save_and_disable();
    hw_set_vector(CRITICAL_ERROR_VECTOR, saved_critical_error_vector);
    hw_restore_interrupts(interrupts);
}

uint8_t critical_error_answer(uint8_t allows) {
    if (allows & CRITICAL_ERROR_ALLOWS_FAIL) return CRITICAL_ERROR_FAIL;
    if (allows & CRITICAL_ERROR_ALLOWS_IGNORE) return CRITICAL_ERROR_IGNORE;
    return CRITICAL_ERROR_ABORT;
}

// Runs inside DOS, which is not reentrant here: it calls no DOS function.
// Before an Abort, whose end of the program frees our memory, everything
// the download stage hooked goes back, in the reverse order of its hooking;
// ports, the 8259s and the vector table are all that this touches.
uint8_t critical_error_interrupt(uint8_t allows) {
    uint8_t answer = critical_error_answer(allows);
    if (answer == CRITICAL_ERROR_ABORT) {
        if (serial_installed) serial_remove();
        critical_error_release();
        keyboard_unlock();
    }
    return answer;
}
