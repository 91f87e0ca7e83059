// What a program must leave as it found it: both 8259s' masks and
// in-service bits, the watched UARTs' IER, LCR and MCR, and the whole
// interrupt vector table.
#ifndef VANTOR_TESTS_PCS_MACHINE_STATE_H
#define VANTOR_TESTS_PCS_MACHINE_STATE_H

#include <stdint.h>

#include "stand_disk.h"

struct UartState {
    uint16_t base;
    uint8_t ier, lcr, mcr;
};

struct MachineState {
    uint8_t master_mask, slave_mask;
    uint8_t master_in_service, slave_in_service;
    UartState uarts[STAND_MAX_WATCHED_UARTS];
    uint32_t vectors[256];
};

void machine_state_read(MachineState* into);
// Reports every difference as a line "stand: difference: ..." and returns
// how many there were.  A UART's line settings (word length, parity, DTR,
// RTS, OUT1), which a program may leave as it used them, are reported as
// "stand: note: ..." lines and not counted.
uint16_t machine_state_compare(const MachineState& before, const MachineState& after);
// The same for vectors 22h to 24h alone, as the program left them before
// the stand, as DOS does, put them back from the PSP.
uint16_t machine_state_compare_dos_vectors(const MachineState& before, const MachineState& at_end);

#endif
