// The program's hardware seam over the PC model.  Port accesses go to the
// bus and are followed by interrupt delivery, as a real CPU may take an
// interrupt after any IN or OUT; enabling interrupts delivers what waits.
#include "serial/hw.h"

#include "devices/cpu.h"
#include "devices/memory.h"
#include "devices/ports.h"
#include "devices/vectors.h"
#include "dos/program_end.h"

using namespace vantor::pc;

namespace {
// hw_save_and_disable's token: the flags word's IF bit.
constexpr uint16_t FLAGS_IF = 0x0200;
}  // namespace

uint8_t hw_in(uint16_t port) {
    const uint8_t value = ports_in(port);
    cpu_deliver_interrupts();
    return value;
}

void hw_out(uint16_t port, uint8_t value) {
    ports_out(port, value);
    cpu_deliver_interrupts();
}

void hw_disable_interrupts(void) { cpu_set_interrupt_flag(false); }

void hw_enable_interrupts(void) {
    cpu_set_interrupt_flag(true);
    cpu_deliver_interrupts();
}

uint16_t hw_save_and_disable(void) {
    const uint16_t saved = cpu_interrupt_flag() ? FLAGS_IF : 0;
    cpu_set_interrupt_flag(false);
    return saved;
}

void hw_restore_interrupts(uint16_t saved) {
    if (saved & FLAGS_IF) {
        hw_enable_interrupts();
    } else {
        cpu_set_interrupt_flag(false);
    }
}

FarPointer hw_get_vector(uint8_t vector) { return vectors_get(vector); }

void hw_set_vector(uint8_t vector, FarPointer handler) { vectors_set(vector, handler); }

FarPointer hw_handler_vector(enum HwHandler handler) {
    switch (handler) {
    case HW_UART_HANDLER:
        return PROGRAM_UART_ENTRY;
    case HW_TICK_HANDLER:
        return PROGRAM_TICK_ENTRY;
    case HW_KEYBOARD_HANDLER:
        return PROGRAM_KEYBOARD_ENTRY;
    case HW_CRITICAL_ERROR_HANDLER:
        return PROGRAM_CRITICAL_ERROR_ENTRY;
    }
    return 0;
}

void hw_call_vector(FarPointer handler) { cpu_call_far_as_interrupt(handler); }

// Every wait of the program turns here, so this is where the host may stop
// it (a Ctrl-C during the download, dos_safe_point).
void hw_relax(void) { dos_relax(); }
