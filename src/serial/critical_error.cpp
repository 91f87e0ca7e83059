#include "serial/critical_error.h"

#include "serial/handlers.h"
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

// Runs inside DOS, which is not reentrant here: it calls nothing.
uint8_t critical_error_interrupt(void) { return CRITICAL_ERROR_FAIL; }
