#include "carried_flash.h"

#include <cstdio>

#include "fw/crc16.h"
#include "fw/firmware_content.h"
#include "fw/flash_check.h"
#include "fw/record_file.h"
#include "payload/image.h"

namespace support {
namespace fw = vantor::fw;

namespace {

std::string address_text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%05X", static_cast<unsigned>(address));
    return text;
}

// The image's data as the modem places it, read with the firmware tool's
// own record reader (which also checks every record of the image).
fw::FirmwareContent content_of(CarriedImage image) {
    const std::vector<uint8_t> bytes = carried_image_bytes(image);
    return fw::firmware_from_records(
        fw::parse_raw_stream(bytes, image == CarriedImage::loader ? "loader image" : "code image"));
}

}  // namespace

std::vector<uint8_t> carried_image_bytes(CarriedImage image) {
    const ImageBlock* blocks = image == CarriedImage::loader ? &LOADER_IMAGE : CODE_IMAGE;
    const uint16_t count = image == CarriedImage::loader ? 1 : CODE_BLOCK_COUNT;
    std::vector<uint8_t> bytes;
    for (uint16_t b = 0; b < count; ++b) {
        // On the host a block's bytes are a plain array.
        bytes.insert(bytes.end(), blocks[b].data, blocks[b].data + blocks[b].length);
    }
    return bytes;
}

std::vector<uint8_t> flash_after_whole_download() {
    const fw::FirmwareContent content = content_of(CarriedImage::code);
    std::vector<uint8_t> flash(FLASH_BYTES, fw::ERASED_BYTE);
    for (uint32_t address = FLASH_BASE; address < FLASH_BASE + FLASH_BYTES; ++address) {
        if (content.has(address)) {
            flash[address - FLASH_BASE] = content.at(address);
        }
    }
    const uint16_t lower = fw::crc16(std::span<const uint8_t>(flash).subspan(
        fw::LOWER_REGION_START - FLASH_BASE, fw::LOWER_REGION_END - fw::LOWER_REGION_START));
    flash[fw::LOWER_CHECK_WORD - FLASH_BASE] = static_cast<uint8_t>(lower & 0xFF);
    flash[fw::LOWER_CHECK_WORD + 1 - FLASH_BASE] = static_cast<uint8_t>(lower >> 8);
    return flash;
}

PartialFlash compare_with_image(const std::string& flash, CarriedImage image) {
    const fw::FirmwareContent content = content_of(image);
    PartialFlash result;
    for (size_t i = 0; i < flash.size() && i < FLASH_BYTES; ++i) {
        const uint8_t value = static_cast<uint8_t>(flash[i]);
        const uint32_t address = FLASH_BASE + static_cast<uint32_t>(i);
        if (value == fw::ERASED_BYTE) {
            continue;
        }
        ++result.programmed;
        if (!content.has(address) || content.at(address) != value) {
            if (result.foreign == 0) {
                result.first_foreign = address_text(address);
            }
            ++result.foreign;
        }
    }
    return result;
}

std::string first_difference(const std::string& flash, const std::vector<uint8_t>& expected) {
    if (flash.size() != expected.size()) {
        return "the flash file holds " + std::to_string(flash.size()) + " bytes, not " +
               std::to_string(expected.size());
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        if (static_cast<uint8_t>(flash[i]) != expected[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "at %s the flash holds %02X, the images put %02X there",
                          address_text(FLASH_BASE + static_cast<uint32_t>(i)).c_str(),
                          static_cast<uint8_t>(flash[i]), expected[i]);
            return text;
        }
    }
    return {};
}

}  // namespace support
