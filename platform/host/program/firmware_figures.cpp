#include "program/firmware_figures.h"

#include <cstdio>

#include "payload/image.h"

namespace vantor::pc {

namespace {

std::string hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

std::string firmware_figures_text() {
    unsigned long code_bytes = 0;
    for (uint16_t block = 0; block < CODE_BLOCK_COUNT; ++block) code_bytes += CODE_IMAGE[block].length;
    std::string text;
    text += "  loader image: " + std::to_string(LOADER_IMAGE_LENGTH) + " bytes, CRC " +
            hex16(EXPECTED_LOADER_CRC) + ", flash check value " + hex16(LOADER_FLASH_CHECK) + "\n";
    text += "  code image:   " + std::to_string(code_bytes) + " bytes in " +
            std::to_string(CODE_BLOCK_COUNT) + " blocks, CRC " + hex16(EXPECTED_IMAGE_CRC) +
            " (EXPECTED_IMAGE_CRC), flash check value " + hex16(CODE_FLASH_CHECK) + "\n";
    return text;
}

}  // namespace vantor::pc
