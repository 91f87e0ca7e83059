#include "seams/firmware_in_use.h"

#include <optional>

#include "payload/image.h"

// The firmware the build carries, compiled in with the prefix "carried_"
// before its payload names (VANTOR_PAYLOAD_PREFIX of the generated source).
extern const struct ImageBlock carried_LOADER_IMAGE;
extern const uint16_t carried_LOADER_IMAGE_LENGTH;
extern const uint16_t carried_CODE_BLOCK_COUNT;
extern const struct ImageBlock carried_CODE_IMAGE[];
extern const uint16_t carried_EXPECTED_IMAGE_CRC;
extern const uint16_t carried_EXPECTED_LOADER_CRC;
extern const uint16_t carried_LOADER_FLASH_CHECK;
extern const uint16_t carried_CODE_FLASH_CHECK;

// The names the program reads.  The program declares them constant, as
// they are for the whole of its run; only the host writes them, before the
// run starts, so they are defined here as plain storage under the same
// assembler names.
struct ImageBlock in_use_loader_image __asm__("LOADER_IMAGE");
uint16_t in_use_loader_image_length __asm__("LOADER_IMAGE_LENGTH");
uint16_t in_use_code_block_count __asm__("CODE_BLOCK_COUNT");
struct ImageBlock in_use_code_image[vantor::pc::HOST_CODE_BLOCK_ROOM] __asm__("CODE_IMAGE");
uint16_t in_use_expected_image_crc __asm__("EXPECTED_IMAGE_CRC");
uint16_t in_use_expected_loader_crc __asm__("EXPECTED_LOADER_CRC");
uint16_t in_use_loader_flash_check __asm__("LOADER_FLASH_CHECK");
uint16_t in_use_code_flash_check __asm__("CODE_FLASH_CHECK");

namespace vantor::pc {

namespace {

// The firmware read at run time; its blocks' bytes are what the table
// points to, so it stays until the process ends.
std::optional<FirmwareImages> run_time_images;

void clear_code_table() {
    for (ImageBlock& block : in_use_code_image) block = ImageBlock{nullptr, 0};
}

}  // namespace

void firmware_in_use_carried() {
    clear_code_table();
    in_use_loader_image = carried_LOADER_IMAGE;
    in_use_loader_image_length = carried_LOADER_IMAGE_LENGTH;
    in_use_code_block_count = carried_CODE_BLOCK_COUNT;
    for (uint16_t i = 0; i < carried_CODE_BLOCK_COUNT && i < HOST_CODE_BLOCK_ROOM; ++i)
        in_use_code_image[i] = carried_CODE_IMAGE[i];
    in_use_expected_image_crc = carried_EXPECTED_IMAGE_CRC;
    in_use_expected_loader_crc = carried_EXPECTED_LOADER_CRC;
    in_use_loader_flash_check = carried_LOADER_FLASH_CHECK;
    in_use_code_flash_check = carried_CODE_FLASH_CHECK;
}

void firmware_in_use_set(FirmwareImages images) {
    const FirmwareImages& firmware = run_time_images.emplace(std::move(images));
    clear_code_table();
    in_use_loader_image = ImageBlock{firmware.loader.data(), static_cast<uint16_t>(firmware.loader.size())};
    in_use_loader_image_length = static_cast<uint16_t>(firmware.loader.size());
    in_use_code_block_count = static_cast<uint16_t>(firmware.code_blocks.size());
    for (size_t i = 0; i < firmware.code_blocks.size() && i < HOST_CODE_BLOCK_ROOM; ++i) {
        const std::vector<uint8_t>& block = firmware.code_blocks[i];
        in_use_code_image[i] = ImageBlock{block.data(), static_cast<uint16_t>(block.size())};
    }
    in_use_expected_image_crc = firmware.code_crc;
    in_use_expected_loader_crc = firmware.loader_crc;
    in_use_loader_flash_check = firmware.loader_flash_check;
    in_use_code_flash_check = firmware.code_flash_check;
}

}  // namespace vantor::pc
