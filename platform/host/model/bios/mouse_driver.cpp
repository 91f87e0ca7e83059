/*
 * Sets up a serial port for a mouse and counts what arrives, without decoding any movement. The
 * install call programs the UART and hooks the handler, which then adds to the shared counters
 * that the last three functions report.
 */
#include "bios/mouse_driver.h"

#include "bios/pc_registers.h"
#include "devices/ports.h"
#include "devices/vectors.h"

namespace vantor::pc {

namespace {

constexpr uint8_t LCR_7N1 = 0x02;
constexpr uint8_t IER_RDI = 0x01;
constexpr uint8_t MCR_DTR_RTS_OUT2 = 0x0B;
// The UART's 115200 bit/s base rate divided by 96 is 1200.
constexpr uint8_t DIVISOR_1200 = 96;
constexpr uint8_t PACKET_START = 0x40;

struct Driver {
    uint16_t base = 0;
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t interrupts = 0;
};

Driver driver;

void driver_interrupt() {
    ++driver.interrupts;
    // Empties the UART before the end of interrupt: the 8259 is edge-triggered, so a line left
    // high would bring no further interrupt.
    for (;;) {
        const uint8_t iir = ports_in(static_cast<uint16_t>(driver.base + UART_IIR)) & UART_IIR_ID;
        if (iir & UART_IIR_NONE) break;
        if (iir != UART_IIR_RDI) break;  // nothing else is enabled
        const uint8_t byte = ports_in(static_cast<uint16_t>(driver.base + UART_RBR));
        ++driver.bytes;
        if (byte & PACKET_START) ++driver.packets;
    }
    ports_out(PIC_COMMAND, PIC_EOI);
}

}  // namespace

void mouse_driver_install(uint16_t base, uint8_t irq) {
    driver = Driver{};
    driver.base = base;
    vectors_register_code(MOUSE_DRIVER_ENTRY, "resident mouse driver (COM port IRQ)", driver_interrupt);
    // The master 8259's IRQs start at vector 08h, so IRQ 4 uses 0Ch.
    vectors_set(static_cast<uint8_t>(0x08 + irq), MOUSE_DRIVER_ENTRY);
    ports_out(static_cast<uint16_t>(base + UART_LCR), UART_LCR_DLAB);
    ports_out(static_cast<uint16_t>(base + UART_DLL), DIVISOR_1200);
    ports_out(static_cast<uint16_t>(base + UART_DLM), 0);
    // Also clears DLAB; otherwise the next write would reach the divisor's high byte instead of
    // IER.
    ports_out(static_cast<uint16_t>(base + UART_LCR), LCR_7N1);
    ports_out(static_cast<uint16_t>(base + UART_IER), IER_RDI);
    ports_out(static_cast<uint16_t>(base + UART_MCR), MCR_DTR_RTS_OUT2);
    (void)ports_in(static_cast<uint16_t>(base + UART_RBR));
    // Unmasked last, with handler and UART ready; the other lines keep their mask bits.
    ports_out(PIC_MASK, static_cast<uint8_t>(ports_in(PIC_MASK) & ~(1u << irq)));
}

uint64_t mouse_driver_bytes() { return driver.bytes; }
uint64_t mouse_driver_packets() { return driver.packets; }
uint64_t mouse_driver_interrupts() { return driver.interrupts; }

}  // namespace vantor::pc
