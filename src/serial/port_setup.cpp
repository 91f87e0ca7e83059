#include "serial/port_setup.h"

#include "base/link_settings.h"
#include "serial/tick_countdown.h"
#include "serial/uart_registers.h"

volatile FarPointer saved_irq_vector;

namespace {

// Interrupts on received data and on THR empty; line-status and
// modem-status interrupts stay off.
constexpr uint8_t INSTALL_IER = UART_IER_RDI | UART_IER_THRI;
// 8 data bits, 1 stop bit, no parity, no break, DLAB clear.
constexpr uint8_t INSTALL_LCR = UART_LCR_WLEN8;
// DTR and RTS for the modem, OUT2 to connect INTR to the IRQ line.
constexpr uint8_t INSTALL_MCR = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2;

uint16_t uart_port(uint16_t offset) {
    return (uint16_t)(link_settings.base_address + offset);
}

uint8_t irq_vector(void) {
    return (uint8_t)(link_settings.irq + PIC_VECTOR_BASE);
}

uint8_t irq_mask_bit(void) {
    return (uint8_t)(1u << link_settings.irq);
}

}  // namespace

void serial_install(void) {
    hw_disable_interrupts();
    uint8_t vector = irq_vector();

    saved_irq_vector = hw_get_vector(vector);
    saved_tick_vector = hw_get_vector(TICK_VECTOR);
    hw_set_vector(TICK_VECTOR, hw_handler_vector(HW_TICK_HANDLER));
    hw_set_vector(vector, hw_handler_vector(HW_UART_HANDLER));

    // A byte left in RBR from before is stale: drop it.
    (void)hw_in(uart_port(UART_RBR));
    hw_out(uart_port(UART_IER), INSTALL_IER);
    (void)hw_in(uart_port(UART_IER));
    // Enabling the THR-empty interrupt with THR empty raises it at once;
    // reading IIR while it shows that condition clears it again.
    (void)hw_in(uart_port(UART_IIR));
    hw_out(uart_port(UART_FCR), UART_FCR_FIFOS_OFF);
    serial_set_divisor();
    hw_out(uart_port(UART_LCR), INSTALL_LCR);
    hw_out(uart_port(UART_MCR), INSTALL_MCR);
    (void)hw_in(uart_port(UART_MCR));
    // Clear latched line errors and modem-status changes.
    (void)hw_in(uart_port(UART_LSR));
    (void)hw_in(uart_port(UART_MSR));

    hw_out(PIC_MASK, (uint8_t)(hw_in(PIC_MASK) & (uint8_t)~irq_mask_bit()));
    hw_out(PIC_COMMAND, PIC_EOI);
    hw_enable_interrupts();
}

void serial_remove(void) {
    hw_disable_interrupts();
    uint8_t vector = irq_vector();

    hw_set_vector(TICK_VECTOR, saved_tick_vector);
    hw_set_vector(vector, saved_irq_vector);

    // Masked whether or not it was before the install: the port is ours
    // no longer and its adapter still has OUT2 on.
    hw_out(PIC_MASK, (uint8_t)(hw_in(PIC_MASK) | irq_mask_bit()));
    hw_out(PIC_COMMAND, PIC_EOI);
    hw_enable_interrupts();
}

void serial_set_divisor(void) {
    uint16_t interrupts = hw_save_and_disable();
    // While DLAB is set, offsets 0 and 1 are the divisor latch, not
    // RBR/THR/IER: no UART interrupt may be served until LCR is put back.
    uint8_t lcr = hw_in(uart_port(UART_LCR));
    hw_out(uart_port(UART_LCR), (uint8_t)(lcr | UART_LCR_DLAB));
    hw_out(uart_port(UART_DLL), link_settings.divisor);
    hw_out(uart_port(UART_DLM), 0x00);
    hw_out(uart_port(UART_LCR), lcr);
    hw_restore_interrupts(interrupts);
}
