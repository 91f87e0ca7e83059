#include "bios/bios.h"

#include "bios/pc_registers.h"
#include "devices/cpu.h"
#include "devices/memory.h"
#include "devices/ports.h"
#include "devices/uart.h"
#include "devices/vectors.h"

namespace vantor::pc {

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;
constexpr uint8_t USER_TICK_VECTOR = 0x1C;
constexpr uint8_t BUS_IRQ2_VECTOR = 0x0A;
constexpr uint8_t SLAVE_IRQ9_VECTOR = 0x71;

// Model bytes at BIOS_MODEL_BYTE_ADDRESS.
constexpr uint8_t MODEL_AT = 0xFC;
constexpr uint8_t MODEL_XT = 0xFE;
bool bios_is_at = true;

// INT 08h: count the tick, run the user hook, then end the interrupt.
void bios_timer_interrupt() {
    uint32_t ticks = memory_read32(BDA_TICK_COUNT) + 1;
    if (ticks >= BIOS_TICKS_PER_DAY) {
        ticks = 0;
        memory_write8(BDA_MIDNIGHT_FLAG, 1);
    }
    memory_write32(BDA_TICK_COUNT, ticks);
    cpu_software_interrupt(USER_TICK_VECTOR);
    ports_out(PIC_COMMAND, PIC_EOI);
}

// INT 71h, the slave's input 1: the line that XT cards call IRQ 2.  The
// slave's part of the interrupt is ended here; the handler on INT 0Ah, as
// written for an XT, ends the master's (cascade) part.
void bios_irq9_redirect() {
    ports_out(PIC_SLAVE_COMMAND, PIC_EOI);
    cpu_software_interrupt(BUS_IRQ2_VECTOR);
}

}  // namespace

void bios_reset(bool at) {
    bios_is_at = at;
    memory_write8(BIOS_MODEL_BYTE_ADDRESS, at ? MODEL_AT : MODEL_XT);
    if (at) {
        vectors_register_code(BIOS_IRQ9_ENTRY, "BIOS IRQ 9 redirect to INT 0Ah (INT 71h)",
                              bios_irq9_redirect);
        vectors_set(SLAVE_IRQ9_VECTOR, BIOS_IRQ9_ENTRY);
    }

    vectors_register_code(BIOS_TIMER_ENTRY, "BIOS timer tick (INT 08h)", bios_timer_interrupt);
    vectors_register_code(BIOS_USER_TICK_ENTRY, "BIOS user timer hook (INT 1Ch)", [] {});
    vectors_set(TIMER_VECTOR, BIOS_TIMER_ENTRY);
    vectors_set(USER_TICK_VECTOR, BIOS_USER_TICK_ENTRY);

    memory_write32(BDA_TICK_COUNT, 0);
    memory_write8(BDA_MIDNIGHT_FLAG, 0);
    for (unsigned i = 0; i < 4; ++i) memory_write16(BDA_COM_PORTS + 2 * i, COM_PORTS[i].base);
}

uint32_t bios_tick_count() { return memory_read32(BDA_TICK_COUNT); }

void bios_set_tick_count(uint32_t ticks) { memory_write32(BDA_TICK_COUNT, ticks); }

uint8_t bios_midnight_flag() { return memory_read8(BDA_MIDNIGHT_FLAG); }

bool bios_at() { return bios_is_at; }

}  // namespace vantor::pc
