// The program's port access on a real PC: IN and OUT themselves, inline,
// so the UART handler and the streaming loop pay no call for them.
#ifndef VANTOR_DOS_HW_PORTS_H
#define VANTOR_DOS_HW_PORTS_H

#include <stdint.h>

static inline uint8_t hw_in(uint16_t port) {
    uint8_t value;
    __asm__ volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

static inline void hw_out(uint16_t port, uint8_t value) {
    __asm__ volatile("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

#endif
