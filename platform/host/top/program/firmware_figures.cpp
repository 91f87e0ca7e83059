#include "program/firmware_figures.h"

#include "payload/image.h"
#include "common/firmware_report.h"

namespace vantor::pc {

FirmwareFigures carried_firmware_figures() {
    FirmwareFigures figures;
    figures.loader_bytes = LOADER_IMAGE_LENGTH;
    for (uint16_t block = 0; block < CODE_BLOCK_COUNT; ++block) figures.code_bytes += CODE_IMAGE[block].length;
    figures.code_blocks = CODE_BLOCK_COUNT;
    figures.loader_crc = EXPECTED_LOADER_CRC;
    figures.code_crc = EXPECTED_IMAGE_CRC;
    figures.loader_flash_check = LOADER_FLASH_CHECK;
    figures.code_flash_check = CODE_FLASH_CHECK;
    return figures;
}

std::string firmware_figures_text() { return firmware_report(carried_firmware_figures()); }

}  // namespace vantor::pc
