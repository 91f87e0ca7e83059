#include "common/firmware_report.h"

#include <cstdio>

namespace vantor::common {

namespace {

std::string hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

std::string firmware_report(const FirmwareFigures& figures) {
    std::string text;
    text += "  loader image: " + std::to_string(figures.loader_bytes) + " bytes, CRC " + hex16(figures.loader_crc) +
            ", flash check value " + hex16(figures.loader_flash_check) + "\n";
    text += "  code image:   " + std::to_string(figures.code_bytes) + " bytes in " +
            std::to_string(figures.code_blocks) + (figures.code_blocks == 1 ? " block" : " blocks") + ", CRC " +
            hex16(figures.code_crc) + " (EXPECTED_IMAGE_CRC), flash check value " +
            hex16(figures.code_flash_check) + "\n";
    return text;
}

}  // namespace vantor::common
