// The firmware package as the program carries it: the loader image (one
// block), the code image (its blocks in sending order), the modem's access
// code, and the values derived from the images.
#ifndef VANTOR_FW_PAYLOAD_PACKAGE_H
#define VANTOR_FW_PAYLOAD_PACKAGE_H

#include "fw/access_code.h"
#include "fw/block_layout.h"
#include "fw/firmware_content.h"
#include "fw/flash_check.h"
#include "fw/record_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::fw {

struct PackedImage {
    ImagePhase phase = ImagePhase::code;
    std::string source;  // the file it was packed from
    FirmwareContent content;
    ImageLayout layout;
    std::vector<std::vector<uint8_t>> blocks;  // each block's bytes as carried
    uint16_t image_crc = 0;                    // CRC of every block's bytes in order
    uint16_t flash_check = 0;                  // the phase's flash check value

    size_t byte_count() const;
    size_t record_count() const;
};

// Packs already checked content; `source` names it in messages.
PackedImage pack_image(FirmwareContent content, ImagePhase phase, const std::string& source,
                       uint32_t code_block_length = CODE_BLOCK_LENGTH_DEFAULT);
// Reads, checks and packs a record file.
PackedImage pack_image(const RecordFile& file, ImagePhase phase,
                       uint32_t code_block_length = CODE_BLOCK_LENGTH_DEFAULT);

struct PayloadPackage {
    PackedImage loader;
    PackedImage code;
    AccessCode access_code = DEFAULT_ACCESS_CODE;
};

}  // namespace vantor::fw

#endif
