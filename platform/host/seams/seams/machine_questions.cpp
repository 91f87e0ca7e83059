// The program's questions about the machine (src/base/dos_services.h), in
// the global namespace, where the program declares them.
#include "base/dos_services.h"

#include "bios/bios.h"
#include "devices/memory.h"

using namespace vantor::pc;

int16_t bios_configuration_features(void) {
    return bios_at() ? static_cast<int16_t>(BIOS_AT_FEATURES)
                     : static_cast<int16_t>(BIOS_NO_CONFIGURATION_TABLE);
}

uint8_t bios_model_byte(void) { return memory_read8(BIOS_MODEL_BYTE_ADDRESS); }
