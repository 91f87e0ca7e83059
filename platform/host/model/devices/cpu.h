// The CPU as the program's interrupts see it: the interrupt flag and the
// delivery of maskable interrupts.
//
// A real CPU takes an interrupt between instructions; the model takes them
// at the points where that matters to the program: after every hw_in and
// hw_out, whenever the interrupt flag is set again, and at every hw_relax.
// A handler runs with the flag clear and gets back the caller's flags at
// its return, as INT and IRET do, so handlers do not nest unless one sets
// the flag itself.
#ifndef VANTOR_HOST_CPU_H
#define VANTOR_HOST_CPU_H

#include <cstdint>

#include "devices/clock.h"
#include "devices/far_pointer.h"

namespace vantor::pc {

// Interrupts enabled, nothing in progress (as at the start of a DOS
// program).
void cpu_reset();

bool cpu_interrupt_flag();
void cpu_set_interrupt_flag(bool enabled);

// While the flag is set and the 8259 asserts INTR: acknowledge, run the
// code at the interrupt's vector with the flag clear, restore the flag.
void cpu_deliver_interrupts();

// A slow PC, whose program reaches its next interrupt window late: INTR is
// taken only once it has stood for `latency` (0, the default, takes it at
// once).  Conditions that arise meanwhile meet in one handler run, as they
// do on a real PC.  cpu_reset sets it back to 0.
void cpu_set_interrupt_latency(Nanoseconds latency);

// A request on bus IRQ `irq` too short for the 8259: the line rises, the
// CPU (interrupts enabled) sees INTR and starts its acknowledge, and the
// line falls before the acknowledge reaches the 8259, which then answers
// with input 7's vector and nothing in service: a spurious IRQ 7.  With
// interrupts disabled, or the request masked or outranked, the pulse
// leaves nothing behind.
void cpu_pulse_irq_line(int irq);

// INT n: the flags are saved, the flag cleared, the code at vector n runs,
// the flags are restored.
void cpu_software_interrupt(uint8_t vector);
// PUSHF, CLI and a far call to `handler`: what hw_call_vector does to chain
// an interrupt to a saved vector.
void cpu_call_far_as_interrupt(FarPointer handler);

// True while any interrupt handler (hardware or software) is running.
bool cpu_in_handler();
unsigned cpu_handler_depth();
// Hardware interrupts taken since cpu_reset.
uint64_t cpu_interrupts_delivered();

}  // namespace vantor::pc

#endif
