// PICPROBE.EXE: reads and sets the two 8259 masks in DOSBox, for the runs
// of VANTOR.EXE around it.
//
//   PICPROBE READ    writes "21=XX A1=XX" (hexadecimal) to standard output
//   PICPROBE MASK9   sets slave mask bit 1 (IRQ 9, bus IRQ 2), as a BIOS
//                    that leaves it closed would, then reads as READ does
//   PICPROBE OPEN9   clears it, as a driver on IRQ 9 would, then reads
//
// It installs no handler (the empty ones are in no_handlers.cpp).
#include "base/dos_services.h"
#include "run/main_sequence.h"
#include "serial/hw.h"

namespace {

void write_text(const char* text) {
    while (*text) dos_write_stdout((uint8_t)*text++);
}

void write_hex(uint8_t value) {
    dos_write_stdout((uint8_t)"0123456789ABCDEF"[value >> 4]);
    dos_write_stdout((uint8_t)"0123456789ABCDEF"[value & 15]);
}

bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

const uint16_t MASTER_MASK = 0x21;
const uint16_t SLAVE_MASK = 0xA1;

}  // namespace

int16_t vantor_main(uint16_t count, const char* const* args) {
    if (count != 1) {
        write_text("usage: PICPROBE READ | MASK9 | OPEN9\n");
        return 2;
    }
    if (same_text(args[0], "MASK9")) {
        uint16_t interrupts = hw_save_and_disable();
        hw_out(SLAVE_MASK, (uint8_t)(hw_in(SLAVE_MASK) | 0x02));
        hw_restore_interrupts(interrupts);
    } else if (same_text(args[0], "OPEN9")) {
        uint16_t interrupts = hw_save_and_disable();
        hw_out(SLAVE_MASK, (uint8_t)(hw_in(SLAVE_MASK) & ~0x02));
        hw_restore_interrupts(interrupts);
    } else if (!same_text(args[0], "READ")) {
        write_text("unknown request\n");
        return 2;
    }
    write_text("21=");
    write_hex(hw_in(MASTER_MASK));
    write_text(" A1=");
    write_hex(hw_in(SLAVE_MASK));
    write_text("\n");
    return 0;
}
