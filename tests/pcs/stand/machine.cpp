// Port instructions, the interrupt flag and the end of the run.
#include "stand.h"

uint8_t port_in(uint16_t port) {
    uint8_t value;
    __asm__ volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    __asm__ volatile("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void interrupts_off(void) { __asm__ volatile("cli" : : : "memory"); }

void interrupts_on(void) { __asm__ volatile("sti" : : : "memory"); }

uint16_t stand_segment(void) {
    uint16_t segment;
    __asm__("movw %%cs, %0" : "=r"(segment));
    return segment;
}

uint32_t far_pointer(uint16_t segment, uint16_t offset) {
    return (uint32_t)segment << 16 | offset;
}

uint32_t stand_entry_vector(void (*entry)(void)) {
    return far_pointer(stand_segment(), (uint16_t)(uintptr_t)entry);
}

void stand_exit(uint8_t value) {
    port_out(DEBUG_EXIT_PORT, value);
    // QEMU ends at the write; should the device be missing, stop here.
    while (true) {
        __asm__ volatile("cli\n\thlt");
    }
}
