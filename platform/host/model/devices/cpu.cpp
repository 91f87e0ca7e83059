#include "devices/cpu.h"

#include <cstdio>
#include <string>

#include "devices/clock.h"
#include "devices/model_fault.h"
#include "devices/pic.h"
#include "devices/vectors.h"

namespace vantor::pc {

namespace {

struct Cpu {
    bool interrupt_flag = true;
    unsigned handler_depth = 0;
    uint64_t interrupts_delivered = 0;
    // A slow PC: how long INTR must stand before the CPU takes it, and
    // since when it has stood (while `intr_waiting`).
    Nanoseconds interrupt_latency = 0;
    bool intr_waiting = false;
    Nanoseconds intr_since = 0;
};

Cpu cpu;

// What INT and a hardware interrupt do around the handler: the flags go on
// the stack, IF is cleared, the handler runs, IRET pops the flags.
// `vector` is the interrupt taken, or -1 for a far call through a saved
// vector; it only serves the fault message.
void run_as_interrupt(FarPointer handler, int vector) {
    if (!vectors_has_code(handler)) {
        char context[48];
        if (vector < 0) {
            std::snprintf(context, sizeof context, "call as interrupt: ");
        } else {
            std::snprintf(context, sizeof context, "interrupt %02Xh: ", static_cast<unsigned>(vector));
        }
        model_fault(context + std::string("jump to an address with no code: ") +
                    model_format_far(handler));
    }
    // Restored however the handler leaves: a host run may end the program
    // from inside a handler by unwinding.
    struct Iret {
        bool saved_flag = cpu.interrupt_flag;
        ~Iret() {
            --cpu.handler_depth;
            cpu.interrupt_flag = saved_flag;
        }
    } iret;
    cpu.interrupt_flag = false;
    ++cpu.handler_depth;
    vectors_run(handler);
}

}  // namespace

void cpu_reset() { cpu = Cpu{}; }

bool cpu_interrupt_flag() { return cpu.interrupt_flag; }

void cpu_set_interrupt_flag(bool enabled) { cpu.interrupt_flag = enabled; }

namespace {

// With a latency set: true once INTR has stood for it.  The first sight of
// INTR schedules a wake-up for that moment, so a waiting program's time
// runs on to it.
bool interrupt_latency_over() {
    if (cpu.interrupt_latency == 0) return true;
    if (!cpu.intr_waiting) {
        cpu.intr_waiting = true;
        cpu.intr_since = clock_now();
        clock_schedule(cpu.intr_since + cpu.interrupt_latency, [] {});
    }
    if (clock_now() < cpu.intr_since + cpu.interrupt_latency) return false;
    cpu.intr_waiting = false;
    return true;
}

}  // namespace

void cpu_set_interrupt_latency(Nanoseconds latency) { cpu.interrupt_latency = latency; }

void cpu_deliver_interrupts() {
    while (cpu.interrupt_flag && pic_intr()) {
        if (!interrupt_latency_over()) return;
        const uint8_t vector = pic_acknowledge();
        ++cpu.interrupts_delivered;
        run_as_interrupt(vectors_get(vector), vector);
    }
}

void cpu_pulse_irq_line(int irq) {
    pic_set_irq_line(irq, true);
    const bool seen = cpu.interrupt_flag && pic_intr();
    pic_set_irq_line(irq, false);
    if (!seen) return;
    const uint8_t vector = pic_acknowledge();
    ++cpu.interrupts_delivered;
    run_as_interrupt(vectors_get(vector), vector);
}

void cpu_software_interrupt(uint8_t vector) {
    run_as_interrupt(vectors_get(vector), vector);
}

void cpu_call_far_as_interrupt(FarPointer handler) {
    run_as_interrupt(handler, -1);
}

bool cpu_in_handler() { return cpu.handler_depth > 0; }

unsigned cpu_handler_depth() { return cpu.handler_depth; }

uint64_t cpu_interrupts_delivered() { return cpu.interrupts_delivered; }

}  // namespace vantor::pc
