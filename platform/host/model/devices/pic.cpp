// The PC's 8259s: the master at 20h/21h and, on an AT, the slave at
// A0h/A1h cascaded on the master's input 2.  Each controller is its three
// 8-bit registers, its input levels, its priority rotation and the little
// that initialisation and OCW3 select; INTR is recomputed on demand.
#include "devices/pic.h"

#include "devices/ports.h"

namespace vantor::pc {

namespace {

constexpr uint16_t MASTER_COMMAND_PORT = 0x20;
constexpr uint16_t SLAVE_COMMAND_PORT = 0xA0;

constexpr uint8_t PIC_ICW1 = 0x10;          // command bit 4: ICW1
constexpr uint8_t PIC_ICW1_IC4 = 0x01;      //   ICW4 follows
constexpr uint8_t PIC_ICW1_SINGLE = 0x02;   //   no ICW3
constexpr uint8_t PIC_ICW4_AEOI = 0x02;     // ICW4: automatic end of interrupt
constexpr uint8_t PIC_OCW3 = 0x08;          // command bit 3 (bit 4 clear): OCW3
constexpr uint8_t PIC_OCW3_READ = 0x02;     //   select a register for reads of 20h
constexpr uint8_t PIC_OCW3_READ_ISR = 0x01; //   ... the ISR (else the IRR)
// OCW2: bits 7..5 are R, SL, EOI; bits 2..0 the level L for SL forms.
constexpr uint8_t PIC_OCW2_FORM = 0xE0;
constexpr uint8_t OCW2_ROTATE_AEOI_CLEAR = 0x00;
constexpr uint8_t OCW2_NONSPECIFIC_EOI = 0x20;
constexpr uint8_t OCW2_NOP = 0x40;
constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60;
constexpr uint8_t OCW2_ROTATE_AEOI_SET = 0x80;
constexpr uint8_t OCW2_ROTATE_NONSPECIFIC_EOI = 0xA0;
constexpr uint8_t OCW2_SET_PRIORITY = 0xC0;
constexpr uint8_t OCW2_ROTATE_SPECIFIC_EOI = 0xE0;

constexpr int NONE = 8;

enum class InitStep { None, Icw2, Icw3, Icw4 };

struct Pic {
    uint8_t imr = 0xFF;
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t lines = 0;
    uint8_t vector_base = 0;
    // The level with the lowest priority; the one after it is the highest.
    // 7 is the fixed priority the BIOS leaves: IRQ 0 highest.
    uint8_t lowest = 7;
    bool auto_eoi = false;
    bool rotate_on_auto_eoi = false;
    bool read_isr = false;
    InitStep init = InitStep::None;
    bool init_single = false;
    bool init_wants_icw4 = false;
};

struct Controllers {
    Pic master;
    Pic slave;
    bool with_slave = true;
};

Controllers pics;

// Levels in priority order, highest first: the one after `lowest` comes
// first.  Returns the highest-priority level set in `bits`, or NONE.
int highest(const Pic& pic, uint8_t bits) {
    for (int step = 1; step <= 8; ++step) {
        const int level = (pic.lowest + step) & 7;
        if (bits & (1u << level)) return level;
    }
    return NONE;
}

// 0 for the highest priority, 7 for the lowest; NONE ranks below all.
int rank(const Pic& pic, int level) {
    if (level == NONE) return NONE;
    return (level - pic.lowest - 1) & 7;
}

uint8_t bit(int level) { return static_cast<uint8_t>(1u << level); }

bool controller_intr(const Pic& pic) {
    const int request = highest(pic, static_cast<uint8_t>(pic.irr & ~pic.imr));
    if (request == NONE) return false;
    return rank(pic, request) < rank(pic, highest(pic, pic.isr));
}

// The request latch: a rising edge sets the IRR bit; the bit stays only
// while the input stays high, so a request withdrawn before the
// acknowledge is gone.  An input held high raises nothing new.
void set_input(Pic& pic, int level, bool high) {
    const uint8_t b = bit(level);
    const bool was_high = pic.lines & b;
    if (high && !was_high) pic.irr |= b;
    if (high) {
        pic.lines |= b;
    } else {
        pic.lines &= static_cast<uint8_t>(~b);
        pic.irr &= static_cast<uint8_t>(~b);
    }
}

// The slave's INT output is the master's input 2.
void update_cascade() {
    if (pics.with_slave) set_input(pics.master, PIC_CASCADE_INPUT, controller_intr(pics.slave));
}

void end_of_interrupt(Pic& pic, uint8_t command) {
    const uint8_t form = command & PIC_OCW2_FORM;
    const int given = command & 0x07;
    switch (form) {
    case OCW2_NONSPECIFIC_EOI:
    case OCW2_ROTATE_NONSPECIFIC_EOI: {
        const int level = highest(pic, pic.isr);
        if (level == NONE) return;
        pic.isr &= static_cast<uint8_t>(~bit(level));
        // The level just ended becomes the lowest priority.
        if (form == OCW2_ROTATE_NONSPECIFIC_EOI) pic.lowest = static_cast<uint8_t>(level);
        return;
    }
    case OCW2_SPECIFIC_EOI:
    case OCW2_ROTATE_SPECIFIC_EOI:
        pic.isr &= static_cast<uint8_t>(~bit(given));
        if (form == OCW2_ROTATE_SPECIFIC_EOI) pic.lowest = static_cast<uint8_t>(given);
        return;
    case OCW2_SET_PRIORITY:
        pic.lowest = static_cast<uint8_t>(given);
        return;
    case OCW2_ROTATE_AEOI_SET:
        pic.rotate_on_auto_eoi = true;
        return;
    case OCW2_ROTATE_AEOI_CLEAR:
        pic.rotate_on_auto_eoi = false;
        return;
    case OCW2_NOP:
    default:
        return;
    }
}

void write_command(Pic& pic, uint8_t value) {
    if (value & PIC_ICW1) {
        // Initialisation clears the mask, the in-service state and the
        // rotation, and selects the IRR for reads.
        pic.imr = 0;
        pic.isr = 0;
        pic.irr = 0;
        pic.lowest = 7;
        pic.auto_eoi = false;
        pic.rotate_on_auto_eoi = false;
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
    end_of_interrupt(pic, value);
}

void write_data(Pic& pic, uint8_t value) {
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
        pic.auto_eoi = value & PIC_ICW4_AEOI;
        pic.init = InitStep::None;
        return;
    case InitStep::None:
        pic.imr = value;
        return;
    }
}

void map_controller(Pic& pic, uint16_t command_port) {
    Pic* target = &pic;
    ports_map(
        command_port, 2,
        [target, command_port](uint16_t port) -> uint8_t {
            if (port != command_port) return target->imr;
            return target->read_isr ? target->isr : target->irr;
        },
        [target, command_port](uint16_t port, uint8_t value) {
            if (port == command_port) {
                write_command(*target, value);
            } else {
                write_data(*target, value);
            }
            update_cascade();
        });
}

// The acknowledge on one controller: the highest deliverable request goes
// in service (unless in automatic EOI) and its level is returned, or NONE
// when the request has gone, which gives input 7's vector with nothing put
// in service.
int acknowledge_level(Pic& pic) {
    if (!controller_intr(pic)) return NONE;
    const int level = highest(pic, static_cast<uint8_t>(pic.irr & ~pic.imr));
    pic.irr &= static_cast<uint8_t>(~bit(level));
    if (pic.auto_eoi) {
        if (pic.rotate_on_auto_eoi) pic.lowest = static_cast<uint8_t>(level);
    } else {
        pic.isr |= bit(level);
    }
    return level;
}

uint8_t vector_of(const Pic& pic, int level) {
    return static_cast<uint8_t>(pic.vector_base + (level == NONE ? PIC_SPURIOUS_INPUT : level));
}

}  // namespace

void pic_reset(bool with_slave) {
    pics = Controllers{};
    pics.with_slave = with_slave;
    pics.master.vector_base = PIC_STARTUP_VECTOR_BASE;
    pics.master.imr = with_slave ? PIC_STARTUP_IMR : PIC_XT_STARTUP_IMR;
    map_controller(pics.master, MASTER_COMMAND_PORT);
    if (with_slave) {
        pics.slave.vector_base = PIC_SLAVE_STARTUP_VECTOR_BASE;
        pics.slave.imr = PIC_SLAVE_STARTUP_IMR;
        map_controller(pics.slave, SLAVE_COMMAND_PORT);
    }
}

void pic_set_irq_line(int irq, bool high) {
    if (irq < 0 || irq > 15) return;
    if (!pics.with_slave) {
        if (irq < 8) set_input(pics.master, irq, high);
        return;
    }
    if (irq == PIC_CASCADE_INPUT) {
        set_input(pics.slave, PIC_SLAVE_BUS_IRQ2_INPUT, high);
    } else if (irq < 8) {
        set_input(pics.master, irq, high);
    } else {
        set_input(pics.slave, irq - 8, high);
    }
    update_cascade();
}

bool pic_intr() { return controller_intr(pics.master); }

uint8_t pic_acknowledge() {
    const int level = acknowledge_level(pics.master);
    if (level == PIC_CASCADE_INPUT && pics.with_slave) {
        // The slave puts its vector on the bus; the master's input 2 is in
        // service until the handler ends it.
        const uint8_t vector = vector_of(pics.slave, acknowledge_level(pics.slave));
        update_cascade();
        return vector;
    }
    return vector_of(pics.master, level);
}

bool pic_has_slave() { return pics.with_slave; }
uint8_t pic_imr() { return pics.master.imr; }
uint8_t pic_irr() { return pics.master.irr; }
uint8_t pic_isr() { return pics.master.isr; }
uint8_t pic_vector_base() { return pics.master.vector_base; }
uint8_t pic_slave_imr() { return pics.slave.imr; }
uint8_t pic_slave_irr() { return pics.slave.irr; }
uint8_t pic_slave_isr() { return pics.slave.isr; }

}  // namespace vantor::pc
