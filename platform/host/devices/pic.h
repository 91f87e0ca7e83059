// The master 8259 programmable interrupt controller at ports 20h and 21h.
//
// Inputs are edge triggered, as the PC BIOS programs them: a rising edge on
// IRQ n sets bit n of the request register (IRR); a line that stays high
// raises nothing new, even after the end of interrupt.  Priorities are
// fixed, IRQ 0 highest.  INTR is asserted while an unmasked request has a
// higher priority than every interrupt in service (ISR).
//
// Port 20h: writes are ICW1 (bit 4 set), OCW3 (bit 3 set: 0Ah selects the
// IRR and 0Bh the ISR for the next reads of 20h) or OCW2 (20h is the
// non-specific end of interrupt, which clears the highest ISR bit; 60h+n the
// specific one for IRQ n).  Port 21h: the mask register (IMR), a set bit n
// masking IRQ n; after ICW1 the next writes are taken as ICW2 (vector base),
// ICW3 and ICW4 as the initialisation asks.
#ifndef VANTOR_HOST_PIC_H
#define VANTOR_HOST_PIC_H

#include <cstdint>

namespace vantor::pc {

// What the BIOS leaves in the mask register at boot: the timer (IRQ 0),
// keyboard (IRQ 1), cascade (IRQ 2) and floppy (IRQ 6) unmasked; the COM
// ports' IRQs 3 and 4, and IRQs 5 and 7, masked.
constexpr uint8_t PIC_STARTUP_IMR = 0xB8;
// Vector of IRQ 0 as the BIOS sets it up: IRQ n arrives on vector 8 + n.
constexpr uint8_t PIC_STARTUP_VECTOR_BASE = 0x08;

// Start-up state: the BIOS's mask and vector base, nothing requested or in
// service, every input low.  Claims ports 20h and 21h.
void pic_reset();

// The level of input `irq` (0 to 7).
void pic_set_irq_line(int irq, bool high);

// The INTR output to the CPU.
bool pic_intr();
// The CPU's interrupt acknowledge: the highest deliverable request moves
// from IRR to ISR and its vector is returned.  Only called while pic_intr().
uint8_t pic_acknowledge();

uint8_t pic_imr();
uint8_t pic_irr();
uint8_t pic_isr();
uint8_t pic_vector_base();

}  // namespace vantor::pc

#endif
