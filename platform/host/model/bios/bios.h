// The BIOS's timer services: INT 08h on IRQ 0 and the user hook INT 1Ch.
//
// INT 08h counts the ticks since midnight in the BIOS data area (a 32-bit
// count at 0040:006C; at 1800B0h ticks, one day, it starts again at 0 and
// sets the midnight flag at 0040:0070), calls INT 1Ch through the vector
// table, and only then sends the end of interrupt, so IRQ 0 stays in service
// while the INT 1Ch chain runs.  INT 1Ch itself is a bare return.
// The keyboard's INT 09h is the keyboard model's.
//
// The AT BIOS also has INT 71h for the slave's input 1 (bus IRQ 2): it ends
// the slave's interrupt and issues INT 0Ah.  The model byte at F000:FFFE is
// FCh on the AT and FEh on the XT; only the AT BIOS has the system
// configuration table of INT 15h C0h (feature byte 1: 70h, a second 8259
// among them).
#ifndef VANTOR_HOST_BIOS_H
#define VANTOR_HOST_BIOS_H

#include <cstdint>

namespace vantor::pc {

constexpr uint32_t BDA_COM_PORTS = 0x400;        // four base address words
constexpr uint32_t BDA_TICK_COUNT = 0x46C;       // 32-bit ticks since midnight
constexpr uint32_t BDA_MIDNIGHT_FLAG = 0x470;    // set when the count wraps
constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;
constexpr uint32_t BIOS_MODEL_BYTE_ADDRESS = 0xFFFFE;  // F000:FFFE
// The AT BIOS's configuration table (INT 15h C0h), feature byte 1: a
// second 8259, the real-time clock, INT 15h 4Fh called by INT 09h.
constexpr uint8_t BIOS_AT_FEATURES = 0x70;

// Installs INT 08h and INT 1Ch (code and vectors), on an AT INT 71h,
// writes the model byte, zeroes the tick count and the midnight flag, and
// fills the COM port table with the standard base addresses.
void bios_reset(bool at = true);
bool bios_at();

uint32_t bios_tick_count();
void bios_set_tick_count(uint32_t ticks);
uint8_t bios_midnight_flag();

}  // namespace vantor::pc

#endif
