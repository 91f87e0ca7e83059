// Whether the PC has a second 8259 (an AT-class machine) or only one (PC,
// XT), as the BIOS reports it.
//
// The answer decides where IRQ 2 is: on an XT it is master input 2; on an AT
// master input 2 is the cascade from the slave and the bus line called
// IRQ 2 is slave input 1 (IRQ 9, vector 71h).
//
// The question is put to the BIOS, never to the ports: on a PC or XT the
// slave's mask register at A1h is no register at all, and the NMI mask
// register answers writes anywhere in A0h to BFh, so writing a test pattern
// there would switch NMI (parity checking) on or off; a read alone proves
// nothing, since an open bus and a slave that has every input masked both
// read FFh.  The BIOS's configuration table and model byte are only read.
#ifndef VANTOR_SERIAL_SLAVE_PIC_H
#define VANTOR_SERIAL_SLAVE_PIC_H

#include <stdint.h>

// Feature byte 1 of the BIOS configuration table: a second 8259 is present.
constexpr uint8_t BIOS_FEATURE_SLAVE_PIC = 0x40;
// Model bytes of the machines with a slave 8259 whose BIOS may lack the
// configuration table: the AT (and the XT-286, also FCh) and the PS/2
// models 50 to 80 (FCh, F8h).
constexpr uint8_t BIOS_MODEL_AT = 0xFC;
constexpr uint8_t BIOS_MODEL_PS2_80 = 0xF8;

// The decision from what the BIOS reported: the configuration table's
// feature bit where the BIOS has the table (features >= 0), otherwise the
// model byte.
bool slave_pic_reported(int16_t features, uint8_t model);

// Asks the BIOS (bios_configuration_features, bios_model_byte).  Calls the
// BIOS, so not with interrupts disabled.
bool slave_pic_present(void);

#endif
