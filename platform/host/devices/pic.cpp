// The master 8259.  The state is the three 8-bit registers, the input
// levels (for edge detection) and the little that initialisation and OCW3
// select; pic_intr() is recomputed from them on demand.
#include "devices/pic.h"

#include "devices/ports.h"

namespace vantor::pc {

namespace {

constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint16_t PIC_DATA_PORT = 0x21;

constexpr uint8_t PIC_ICW1 = 0x10;          // command bit 4: ICW1
constexpr uint8_t PIC_ICW1_IC4 = 0x01;      //   ICW4 follows
constexpr uint8_t PIC_ICW1_SINGLE = 0x02;   //   no ICW3
constexpr uint8_t PIC_OCW3 = 0x08;          // command bit 3 (bit 4 clear): OCW3
constexpr uint8_t PIC_OCW3_READ = 0x02;     //   select a register for reads of 20h
constexpr uint8_t PIC_OCW3_READ_ISR = 0x01; //   ... the ISR (else the IRR)
constexpr uint8_t PIC_OCW2_EOI = 0x20;      // OCW2: end of interrupt
constexpr uint8_t PIC_OCW2_SPECIFIC = 0x40; //   for the level in bits 0..2
constexpr uint8_t PIC_OCW2_ROTATE = 0x80;

enum class InitStep { None, Icw2, Icw3, Icw4 };

struct Pic {
    uint8_t imr = PIC_STARTUP_IMR;
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t lines = 0;
    uint8_t vector_base = PIC_STARTUP_VECTOR_BASE;
    bool read_isr = false;
    InitStep init = InitStep::None;
    bool init_single = false;
    bool init_wants_icw4 = false;
};

Pic pic;

// Highest-priority set bit (IRQ 0 highest), or 8.
int highest(uint8_t bits) {
    for (int irq = 0; irq < 8; ++irq) {
        if (bits & (1u << irq)) return irq;
    }
    return 8;
}

void end_of_interrupt(uint8_t command) {
    if (command & PIC_OCW2_SPECIFIC) {
        pic.isr &= static_cast<uint8_t>(~(1u << (command & 0x07)));
        return;
    }
    const int irq = highest(pic.isr);
    if (irq < 8) pic.isr &= static_cast<uint8_t>(~(1u << irq));
}

void write_command(uint8_t value) {
    if (value & PIC_ICW1) {
        // Initialisation clears the mask and the in-service state.
        pic.imr = 0;
        pic.isr = 0;
        pic.irr = 0;
        pic.read_isr = false;
        pic.init_single = value & PIC_ICW1_SINGLE;
        pic.init_wants_icw4 = value & PIC_ICW1_IC4;
        pic.init = InitStep::Icw2;
        return;
    }
    if (value & PIC_OCW3) {
        if (value & PIC_OCW3_READ) pic.read_isr = value & PIC_OCW3_READ_ISR;
        return;
    }
    // OCW2.  Rotation is not modelled: the PC runs the 8259 in fixed priority.
    if ((value & PIC_OCW2_EOI) && !(value & PIC_OCW2_ROTATE)) end_of_interrupt(value);
}

void write_data(uint8_t value) {
    switch (pic.init) {
    case InitStep::Icw2:
        pic.vector_base = value & 0xF8;
        pic.init = pic.init_single ? (pic.init_wants_icw4 ? InitStep::Icw4 : InitStep::None)
                                   : InitStep::Icw3;
        return;
    case InitStep::Icw3:
        pic.init = pic.init_wants_icw4 ? InitStep::Icw4 : InitStep::None;
        return;
    case InitStep::Icw4:
        pic.init = InitStep::None;
        return;
    case InitStep::None:
        pic.imr = value;
        return;
    }
}

uint8_t read_port(uint16_t port) {
    if (port == PIC_DATA_PORT) return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

void write_port(uint16_t port, uint8_t value) {
    if (port == PIC_DATA_PORT) {
        write_data(value);
    } else {
        write_command(value);
    }
}

}  // namespace

void pic_reset() {
    pic = Pic{};
    ports_map(PIC_COMMAND_PORT, 2, read_port, write_port);
}

void pic_set_irq_line(int irq, bool high) {
    if (irq < 0 || irq > 7) return;
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    const bool was_high = pic.lines & bit;
    if (high && !was_high) pic.irr |= bit;
    if (high) {
        pic.lines |= bit;
    } else {
        pic.lines &= static_cast<uint8_t>(~bit);
    }
}

bool pic_intr() {
    const int request = highest(pic.irr & static_cast<uint8_t>(~pic.imr));
    return request < highest(pic.isr);
}

uint8_t pic_acknowledge() {
    if (!pic_intr()) {
        // An acknowledge with nothing to deliver gets IRQ 7's vector with no
        // bit put in service: the 8259's spurious interrupt.
        return static_cast<uint8_t>(pic.vector_base + 7);
    }
    const int irq = highest(pic.irr & static_cast<uint8_t>(~pic.imr));
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    pic.irr &= static_cast<uint8_t>(~bit);
    pic.isr |= bit;
    return static_cast<uint8_t>(pic.vector_base + irq);
}

uint8_t pic_imr() { return pic.imr; }
uint8_t pic_irr() { return pic.irr; }
uint8_t pic_isr() { return pic.isr; }
uint8_t pic_vector_base() { return pic.vector_base; }

}  // namespace vantor::pc
