#include "fw/payload_package.h"

#include "fw/crc16.h"
#include "fw/fw_error.h"

namespace vantor::fw {

size_t PackedImage::byte_count() const { return layout.byte_count(); }

size_t PackedImage::record_count() const {
    size_t count = 0;
    for (const auto& block : layout.blocks) count += block.size();
    return count;
}

PackedImage pack_image(FirmwareContent content, ImagePhase phase, const std::string& source,
                       uint32_t code_block_length) {
    PackedImage image;
    image.phase = phase;
    image.source = source;
    try {
        image.layout = phase == ImagePhase::loader ? lay_out_single_block(content, "the loader image")
                                                   : lay_out_blocks(content, code_block_length);
    } catch (const FirmwareError& error) {
        throw FirmwareError(source + ": " + error.what());
    }
    image.content = std::move(content);
    image.blocks = image.layout.block_bytes();
    uint16_t crc = CRC16_START;
    for (const auto& block : image.blocks) crc = crc16(block, crc);
    image.image_crc = crc;
    image.flash_check = flash_check_value(image.layout.records(), phase);
    return image;
}

PackedImage pack_image(const RecordFile& file, ImagePhase phase, uint32_t code_block_length) {
    return pack_image(firmware_from_records(file), phase, file.name, code_block_length);
}

}  // namespace vantor::fw
