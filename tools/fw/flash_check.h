// The modem's flash as an image leaves it, and the check value the
// handshake sends for each phase: the CRC that the upper region will have
// once the image is programmed.
//
// The model covers 0x80000 to 0xF7FFD: the lower region (0x80000 to
// 0xBFFFF) and the upper region (0xC0000 to 0xF7FFD), whose last two bytes
// are the lower region's check word, low byte first.  The upper region's
// own check word (0xF7FFE, 0xF7FFF) and the boot area above it never enter
// a check value.
#ifndef VANTOR_FW_FLASH_CHECK_H
#define VANTOR_FW_FLASH_CHECK_H

#include "fw/record.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vantor::fw {

inline constexpr uint32_t LOWER_REGION_START = 0x80000;
inline constexpr uint32_t LOWER_REGION_END = 0xC0000;    // one past the last byte
inline constexpr uint32_t UPPER_REGION_START = 0xC0000;
inline constexpr uint32_t UPPER_REGION_END = 0xF7FFE;    // one past the last byte
inline constexpr uint32_t LOWER_CHECK_WORD = 0xF7FFC;
inline constexpr uint8_t ERASED_BYTE = 0xFF;

enum class ImagePhase { loader, code };

class FlashModel {
public:
    explicit FlashModel(uint8_t fill = ERASED_BYTE);

    // Goes through the records in order: an extended segment address record
    // sets the base, a data record puts its bytes at base + address + i;
    // bytes outside the model are left out, other records place nothing.
    void program(std::span<const Record> records);

    uint8_t at(uint32_t address) const { return bytes_.at(address - LOWER_REGION_START); }
    void set(uint32_t address, uint8_t value) { bytes_.at(address - LOWER_REGION_START) = value; }

    // CRC-16 (start 0xFFFF) of [first, end) in rising address order.
    uint16_t crc(uint32_t first, uint32_t end) const;
    uint16_t lower_region_crc() const { return crc(LOWER_REGION_START, LOWER_REGION_END); }
    uint16_t upper_region_crc() const { return crc(UPPER_REGION_START, UPPER_REGION_END); }

    // What the modem does at the end of the code phase: the lower region's
    // CRC into its check word, low byte first.
    void store_lower_check_word();

private:
    std::vector<uint8_t> bytes_;
};

// The check value of an image's phase, from its records in sending order.
uint16_t flash_check_value(std::span<const Record> records, ImagePhase phase);

}  // namespace vantor::fw

#endif
