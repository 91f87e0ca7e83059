#include "bios/bios.h"

#include "devices/cpu.h"
#include "devices/memory.h"
#include "devices/ports.h"
#include "devices/uart.h"
#include "devices/vectors.h"

namespace vantor::pc {

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;
constexpr uint8_t USER_TICK_VECTOR = 0x1C;
constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint8_t PIC_NONSPECIFIC_EOI = 0x20;

// INT 08h: count the tick, run the user hook, then end the interrupt.
void bios_timer_interrupt() {
    uint32_t ticks = memory_read32(BDA_TICK_COUNT) + 1;
    if (ticks >= BIOS_TICKS_PER_DAY) {
        ticks = 0;
        memory_write8(BDA_MIDNIGHT_FLAG, 1);
    }
    memory_write32(BDA_TICK_COUNT, ticks);
    cpu_software_interrupt(USER_TICK_VECTOR);
    ports_out(PIC_COMMAND_PORT, PIC_NONSPECIFIC_EOI);
}

}  // namespace

void bios_reset() {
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

}  // namespace vantor::pc
