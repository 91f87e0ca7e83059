// What kind of PC this is, as its BIOS reports it: only reads.
#include "base/dos_services.h"

#include "far_memory.h"
#include "real_mode_call.h"

namespace {

const uint16_t BIOS_ROM_SEGMENT = 0xF000;
const uint16_t MODEL_BYTE_OFFSET = 0xFFFE;
// In the configuration table: a length word, then model, submodel, BIOS
// revision and the first feature byte.
const uint16_t TABLE_FEATURES_OFFSET = 5;

}  // namespace

int16_t bios_configuration_features(void) {
    // A BIOS without the call sets carry (AH 80h or 86h); some old ones
    // leave carry clear but AH nonzero, so both are checked.
    RealModeRegisters r = real_mode_registers(0xC000);
    bios_call_interrupt_15(&r);
    if (real_mode_carry(r) || (r.ax >> 8) != 0) return BIOS_NO_CONFIGURATION_TABLE;
    return far_read8(r.es, (uint16_t)(r.bx + TABLE_FEATURES_OFFSET));
}

uint8_t bios_model_byte(void) { return far_read8(BIOS_ROM_SEGMENT, MODEL_BYTE_OFFSET); }
