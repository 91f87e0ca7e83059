// The assembly probes of probe.S.
#ifndef VANTOR_TEST_PROBE_H
#define VANTOR_TEST_PROBE_H

#include <stdint.h>

struct ProbeRegisters {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;
    uint16_t ss, ds, es, fs, gs;
} __attribute__((packed));

extern "C" {
extern struct ProbeRegisters probe_after;
extern volatile uint16_t chain_calls;
void probe_interrupt_09(void);
void probe_interrupt_0b(void);
void probe_interrupt_1c(void);
void probe_interrupt_23(void);
void probe_interrupt_24(void);
void chain_target(void);
}

#endif
