// The figures of a firmware package as `vantor --version` and
// `vantor-fw info --program` report them: the sizes of both images, their
// CRCs (the code image's is the one it is validated against) and the flash
// check values of both phases.  One formatter for both, so that the two
// reports of the same firmware read alike line for line.
#ifndef VANTOR_COMMON_FIRMWARE_REPORT_H
#define VANTOR_COMMON_FIRMWARE_REPORT_H

#include <cstdint>
#include <string>

namespace vantor::common {

struct FirmwareFigures {
    uint32_t loader_bytes = 0;
    uint32_t code_bytes = 0;
    uint32_t code_blocks = 0;
    uint16_t loader_crc = 0;          // EXPECTED_LOADER_CRC
    uint16_t code_crc = 0;            // EXPECTED_IMAGE_CRC
    uint16_t loader_flash_check = 0;  // LOADER_FLASH_CHECK
    uint16_t code_flash_check = 0;    // CODE_FLASH_CHECK
};

// One line for each image, each starting "  loader image:" or
// "  code image:" and ending in "\n".
std::string firmware_report(const FirmwareFigures& figures);

}  // namespace vantor::common

#endif
