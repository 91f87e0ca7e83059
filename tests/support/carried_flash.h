// What the carried firmware puts into the modem's flash, worked out on the
// host from the images the program carries, so that the flash a run on an
// emulated PC leaves in vantor-modem can be checked byte for byte.
#ifndef VANTOR_TESTS_SUPPORT_CARRIED_FLASH_H
#define VANTOR_TESTS_SUPPORT_CARRIED_FLASH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

// The flash as vantor-modem saves it: 512 KiB, 0x80000 to 0xFFFFF.
inline constexpr uint32_t FLASH_BASE = 0x80000;
inline constexpr size_t FLASH_BYTES = 0x80000;

enum class CarriedImage { loader, code };

// The image's bytes exactly as carried (all blocks, in sending order).
std::vector<uint8_t> carried_image_bytes(CarriedImage image);

// The flash after a good download: erased, the code image's data in place,
// and the lower region's CRC in its check word (0xF7FFC, low byte first),
// which the modem writes itself at the end of the code phase.
std::vector<uint8_t> flash_after_whole_download();

// How a flash that a failed phase left compares with that phase's image:
// every byte must be erased (0xFF) or what the image puts there, since the
// modem erases before a phase and then only programs the image's bytes.
struct PartialFlash {
    size_t programmed = 0;  // bytes that are not erased
    size_t foreign = 0;     // bytes that are neither erased nor the image's
    std::string first_foreign;  // where the first foreign byte is, for messages
};
PartialFlash compare_with_image(const std::string& flash, CarriedImage image);

// Where the first difference is, or an empty text when there is none.
std::string first_difference(const std::string& flash, const std::vector<uint8_t>& expected);

}  // namespace support

#endif
