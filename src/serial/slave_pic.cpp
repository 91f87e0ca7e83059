#include "serial/slave_pic.h"

#include "base/dos_services.h"

bool slave_pic_reported(int16_t features, uint8_t model) {
    if (features >= 0) return (features & BIOS_FEATURE_SLAVE_PIC) != 0;
    return model == BIOS_MODEL_AT || model == BIOS_MODEL_PS2_80;
}

bool slave_pic_present(void) {
    return slave_pic_reported(bios_configuration_features(), bios_model_byte());
}
