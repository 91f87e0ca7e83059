// The PC's 8259 programmable interrupt controllers.
//
// An AT has two: the master at 20h/21h and the slave at A0h/A1h, whose
// interrupt output is the master's input 2 (the cascade).  Bus IRQ 8 to 15
// are the slave's inputs 0 to 7, and the bus line that XT cards call IRQ 2
// is wired to slave input 1 (IRQ 9), whose BIOS handler (INT 71h) ends the
// slave's interrupt and issues INT 0Ah.  An XT has the master alone: IRQ 2
// is its input 2 and nothing answers at A0h/A1h (an open bus).
//
// Inputs are edge triggered, as the PC BIOS programs them: a rising edge on
// an input sets its bit in the request register (IRR) and the bit stays
// only while the input stays high; a request withdrawn before the CPU's
// acknowledge is gone, and an acknowledge that finds no request left gets
// input 7's vector with no in-service bit set (a spurious IRQ 7).  An input
// that stays high raises nothing new, even after the end of interrupt.
// INTR is asserted while an unmasked request has a higher priority than
// every interrupt in service (ISR).  Priority is fixed (input 0 highest)
// until OCW2 rotates it.
//
// Command port (20h/A0h): ICW1 (bit 4 set), OCW3 (bit 3 set: 0Ah selects the
// IRR and 0Bh the ISR for the next reads of the command port) or OCW2, by
// bits 7..5: 001 non-specific EOI (ends the highest-priority level in
// service), 011 specific EOI of level L (bits 2..0), 101 rotate on
// non-specific EOI and 111 rotate on specific EOI (the level ended becomes
// the lowest priority), 110 set priority (L lowest), 100 and 000 set and
// clear rotation in automatic-EOI mode, 010 no operation.  Data port
// (21h/A1h): the mask register (IMR), a set bit n masking input n; after
// ICW1 the next writes are ICW2 (vector base), ICW3 and ICW4 (bit 1:
// automatic EOI) as the initialisation asks.
#ifndef VANTOR_HOST_PIC_H
#define VANTOR_HOST_PIC_H

#include <cstdint>

namespace vantor::pc {

// What the AT BIOS leaves in the master's mask register at boot: the timer
// (IRQ 0), keyboard (IRQ 1), cascade (2) and floppy (IRQ 6) unmasked; the
// COM ports' IRQs 3 and 4, and IRQs 5 and 7, masked.
constexpr uint8_t PIC_STARTUP_IMR = 0xB8;
// The XT BIOS: timer, keyboard and floppy unmasked; IRQ 2 (a bus line
// there) masked with the rest.
constexpr uint8_t PIC_XT_STARTUP_IMR = 0xBC;
// The AT BIOS's slave mask: the coprocessor (IRQ 13) and the hard disk
// (IRQ 14) unmasked; the clock (IRQ 8), IRQ 9 (bus IRQ 2), 10, 11, 12 and 15
// masked until a driver opens them.
constexpr uint8_t PIC_SLAVE_STARTUP_IMR = 0x9F;
// Vector of IRQ 0 as the BIOS sets it up: IRQ n arrives on vector 8 + n;
// the slave's IRQ 8 + n on vector 70h + n.
constexpr uint8_t PIC_STARTUP_VECTOR_BASE = 0x08;
constexpr uint8_t PIC_SLAVE_STARTUP_VECTOR_BASE = 0x70;
constexpr int PIC_CASCADE_INPUT = 2;         // the master's input from the slave
constexpr int PIC_SLAVE_BUS_IRQ2_INPUT = 1;  // the slave's input for bus IRQ 2
constexpr int PIC_SPURIOUS_INPUT = 7;

// Start-up state: the BIOS's masks and vector bases, nothing requested or
// in service, every input low, fixed priority.  Claims 20h/21h, and A0h/A1h
// when `with_slave` (an AT).
void pic_reset(bool with_slave = true);

// The level of bus IRQ line `irq` (0 to 15; 8 to 15 exist only on an AT).
void pic_set_irq_line(int irq, bool high);

// The master's INTR output to the CPU.
bool pic_intr();
// The CPU's interrupt acknowledge: the highest deliverable request moves
// from IRR to ISR (on the master and, through the cascade, on the slave)
// and its vector is returned.  With no request left (it was withdrawn after
// the CPU saw INTR) the answer is the controller's input 7 vector with no
// in-service bit set.
uint8_t pic_acknowledge();

bool pic_has_slave();
uint8_t pic_imr();
uint8_t pic_irr();
uint8_t pic_isr();
uint8_t pic_vector_base();
uint8_t pic_slave_imr();
uint8_t pic_slave_irr();
uint8_t pic_slave_isr();

}  // namespace vantor::pc

#endif
