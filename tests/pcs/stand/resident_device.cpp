/*
 * Plays the driver of a UART on a hardware interrupt and tells whether that interrupt gets
 * through. resident_install sets the vector, the UART and the 8259 masks; resident_probe then
 * makes the UART raise an interrupt and waits for stand_resident_interrupt to count it in
 * interrupts_seen. Port and IRQ come from the scenario table, which must be loaded first.
 */
#include "resident_device.h"

#include "far.h"
#include "files.h"
#include "report.h"
#include "stand.h"

namespace {

const uint8_t MASTER_VECTOR_BASE = 0x08;
const uint8_t SLAVE_VECTOR_BASE = 0x70;
const uint8_t CASCADE_BIT = 0x04;  // the slave on master input 2
const uint16_t BIOS_TICK_COUNT = 0x006C;

volatile uint16_t interrupts_seen;

const StandResidentDevice& device() { return files_table().resident; }

// IRQ 3 gives 08h + 3 = 0Bh; IRQ 10 gives 70h + 10 - 8 = 72h.
uint8_t vector_of(uint8_t irq) {
    return irq < 8 ? (uint8_t)(MASTER_VECTOR_BASE + irq) : (uint8_t)(SLAVE_VECTOR_BASE + irq - 8);
}

uint16_t port(uint16_t offset) { return (uint16_t)(device().uart_base + offset); }

void unmask(uint8_t irq) {
    if (irq < 8) {
        port_out(PIC_MASTER_MASK, (uint8_t)(port_in(PIC_MASTER_MASK) & ~(1u << irq)));
    } else {
        port_out(PIC_SLAVE_MASK, (uint8_t)(port_in(PIC_SLAVE_MASK) & ~(1u << (irq - 8))));
        // The slave's requests reach the processor through this master input, so it must be open
        // as well.
        port_out(PIC_MASTER_MASK, (uint8_t)(port_in(PIC_MASTER_MASK) & ~CASCADE_BIT));
    }
}

uint32_t ticks() { return far_read32(BIOS_DATA_SEGMENT, BIOS_TICK_COUNT); }

}  // namespace

extern "C" void stand_resident_interrupt(void) {
    // Serve everything the UART shows; a THR-empty is the probe's, and the
    // device goes idle again after it.
    while (!(port_in(port(UART_IIR)) & UART_IIR_NO_INTERRUPT)) {
        port_out(port(UART_IER), 0);
        (void)port_in(port(UART_LSR));
        (void)port_in(port(UART_RBR));
    }
    ++interrupts_seen;
    // IRQ 8 to 15 is in service in both 8259s, and each needs its own EOI.
    if (device().irq >= 8) {
        port_out(PIC_SLAVE_COMMAND, PIC_EOI);
    }
    port_out(PIC_MASTER_COMMAND, PIC_EOI);
}

bool resident_present(void) { return device().uart_base != 0; }

void resident_install(void) {
    if (!resident_present()) {
        return;
    }
    interrupts_off();
    vector_set(vector_of(device().irq), stand_entry_vector(stand_resident_entry));
    port_out(port(UART_IER), 0);
    port_out(port(UART_LCR), 0x03);  // 8N1, DLAB clear
    port_out(port(UART_MCR), UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
    (void)port_in(port(UART_LSR));
    (void)port_in(port(UART_IIR));
    // Unmasked last, when the vector already leads to the handler.
    unmask(device().irq);
    interrupts_on();
}

bool resident_probe(void) {
    interrupts_seen = 0;
    // The loop below relies on interrupts twice: for the handler, and for the BIOS tick count that
    // ends the wait.
    interrupts_on();
    // Enabling the THR-empty interrupt with THR empty raises it at once.
    port_out(port(UART_IER), UART_IER_THRI);
    // The start falls somewhere within a tick, so a difference of 3 is at least two whole ticks:
    // from 100 the wait ends at 103.
    uint32_t start = ticks();
    while (interrupts_seen == 0 && ticks() - start < 3) {
    }
    bool arrived = interrupts_seen != 0;
    port_out(port(UART_IER), 0);
    return arrived;
}

void resident_describe(void) {
    report_text("UART ");
    report_hex16(device().uart_base);
    report_text(" on IRQ ");
    report_decimal(device().irq);
}
