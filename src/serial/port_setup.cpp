#include "serial/port_setup.h"

#include "base/link_settings.h"
#include "serial/slave_pic.h"
#include "serial/tick_countdown.h"
#include "serial/uart_registers.h"

volatile FarPointer saved_irq_vector;
volatile FarPointer saved_bus_irq2_vector;
struct PortFound port_found;
volatile uint8_t serial_installed;

namespace {

// Interrupts on received data and on THR empty; line-status and
// modem-status interrupts stay off.
constexpr uint8_t INSTALL_IER = UART_IER_RDI | UART_IER_THRI;
// 8 data bits, 1 stop bit, no parity, no break, DLAB clear.
constexpr uint8_t INSTALL_LCR = UART_LCR_WLEN8;
// DTR and RTS for the modem, OUT2 to connect INTR to the IRQ line.
constexpr uint8_t INSTALL_MCR = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2;

constexpr uint8_t BUS_IRQ2_VECTOR = PIC_VECTOR_BASE + PIC_CASCADE_IRQ;

uint16_t uart_port(uint16_t offset) {
    return (uint16_t)(link_settings.base_address + offset);
}

uint8_t bit_of(uint8_t input) { return (uint8_t)(1u << input); }

// On an AT the port's IRQ 2 arrives as slave input 1 through the cascade.
bool routed_through_slave(void) {
    return port_found.slave_present && link_settings.irq == PIC_CASCADE_IRQ;
}

// IRQ n's vector n + 8; on an AT, IRQ 2's is the slave input's own, 71h:
// the BIOS's handler there need not pass it on to 0Ah.  0Ah is taken as
// well, for a machine that puts the card's line on master input 2 after all
// (DOSBox does); the EOIs suit both, as the slave's is specific.
uint8_t irq_vector(void) {
    if (routed_through_slave()) return (uint8_t)(PIC_SLAVE_VECTOR_BASE + PIC_SLAVE_IRQ2_INPUT);
    return (uint8_t)(link_settings.irq + PIC_VECTOR_BASE);
}

// Opens `input` in the mask register at `port` and returns 1 when it was
// masked before.  Only that bit changes.
uint8_t open_input(uint16_t port, uint8_t input) {
    uint8_t mask = hw_in(port);
    hw_out(port, (uint8_t)(mask & (uint8_t)~bit_of(input)));
    return (mask & bit_of(input)) ? 1 : 0;
}

// Sets `input` in the mask register at `port` to `masked`.  Only that bit
// changes: the other devices' bits may have moved since the install.
void put_input_back(uint16_t port, uint8_t input, uint8_t masked) {
    uint8_t mask = hw_in(port);
    if (masked) {
        mask = (uint8_t)(mask | bit_of(input));
    } else {
        mask = (uint8_t)(mask & (uint8_t)~bit_of(input));
    }
    hw_out(port, mask);
}

void open_irq(void) {
    if (routed_through_slave()) {
        port_found.irq_masked = open_input(PIC_SLAVE_MASK, PIC_SLAVE_IRQ2_INPUT);
        // The cascade is open on every working AT; should it be found
        // closed, it is opened for the download and closed again after.
        port_found.cascade_masked = open_input(PIC_MASK, PIC_CASCADE_IRQ);
    } else {
        port_found.irq_masked = open_input(PIC_MASK, link_settings.irq);
    }
}

// Masks the port's input for the moment the UART is put back to rest.
void close_irq_for_now(void) {
    if (routed_through_slave()) {
        put_input_back(PIC_SLAVE_MASK, PIC_SLAVE_IRQ2_INPUT, 1);
    } else {
        put_input_back(PIC_MASK, link_settings.irq, 1);
    }
}

void put_irq_back(void) {
    if (routed_through_slave()) {
        put_input_back(PIC_SLAVE_MASK, PIC_SLAVE_IRQ2_INPUT, port_found.irq_masked);
        put_input_back(PIC_MASK, PIC_CASCADE_IRQ, port_found.cascade_masked);
    } else {
        put_input_back(PIC_MASK, link_settings.irq, port_found.irq_masked);
    }
}

// A program before us may have left DLAB set; then offsets 0 and 1 are the
// divisor latch, and the reads and writes meant for RBR and IER would miss.
void clear_dlab(void) {
    uint8_t lcr = hw_in(uart_port(UART_LCR));
    if (lcr & UART_LCR_DLAB) hw_out(uart_port(UART_LCR), (uint8_t)(lcr & (uint8_t)~UART_LCR_DLAB));
}

void note_uart_as_found(void) {
    port_found.ier = hw_in(uart_port(UART_IER));
    port_found.out2 = (uint8_t)(hw_in(uart_port(UART_MCR)) & UART_MCR_OUT2);
}

// IER and OUT2 as found (normally both off), so the port no longer drives
// an IRQ line that another device may share.  DTR and RTS stay as they are:
// the modem may rely on them.
void quiet_uart(void) {
    hw_out(uart_port(UART_IER), port_found.ier);
    uint8_t mcr = hw_in(uart_port(UART_MCR));
    hw_out(uart_port(UART_MCR), (uint8_t)((mcr & (uint8_t)~UART_MCR_OUT2) | port_found.out2));
}

}  // namespace

void serial_install(void) {
    // The BIOS is asked before interrupts go off: it is a BIOS call.
    port_found.slave_present = slave_pic_present() ? 1 : 0;

    hw_disable_interrupts();
    uint8_t vector = irq_vector();

    saved_irq_vector = hw_get_vector(vector);
    saved_tick_vector = hw_get_vector(TICK_VECTOR);
    hw_set_vector(TICK_VECTOR, hw_handler_vector(HW_TICK_HANDLER));
    hw_set_vector(vector, hw_handler_vector(HW_UART_HANDLER));
    if (routed_through_slave()) {
        saved_bus_irq2_vector = hw_get_vector(BUS_IRQ2_VECTOR);
        hw_set_vector(BUS_IRQ2_VECTOR, hw_handler_vector(HW_UART_HANDLER));
    }

    clear_dlab();
    note_uart_as_found();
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

    open_irq();
    hw_out(PIC_COMMAND, PIC_EOI);
    serial_installed = 1;
    hw_enable_interrupts();
}

void serial_remove(void) {
    hw_disable_interrupts();
    serial_installed = 0;
    uint8_t vector = irq_vector();

    hw_set_vector(TICK_VECTOR, saved_tick_vector);
    hw_set_vector(vector, saved_irq_vector);
    if (routed_through_slave()) hw_set_vector(BUS_IRQ2_VECTOR, saved_bus_irq2_vector);

    // The input is masked while OUT2 changes: on some adapters taking OUT2
    // away makes an edge on the line.  Then exactly the bits the install
    // found go back, and no other.
    close_irq_for_now();
    quiet_uart();
    put_irq_back();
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
