#include "fw/flash_check.h"

#include "fw/crc16.h"

namespace vantor::fw {

FlashModel::FlashModel(uint8_t fill) : bytes_(UPPER_REGION_END - LOWER_REGION_START, fill) {}

void FlashModel::program(std::span<const Record> records) {
    uint32_t base = 0;
    for (const Record& record : records) {
        if (record.type == RECORD_EXTENDED_SEGMENT) {
            base = uint32_t(record_word(record)) << 4;
        } else if (record.type == RECORD_DATA) {
            for (size_t i = 0; i < record.data.size(); ++i) {
                uint32_t address = base + record.address + uint32_t(i);
                if (address >= LOWER_REGION_START && address < UPPER_REGION_END) set(address, record.data[i]);
            }
        }
    }
}

uint16_t FlashModel::crc(uint32_t first, uint32_t end) const {
    return crc16(std::span(bytes_).subspan(first - LOWER_REGION_START, end - first));
}

void FlashModel::store_lower_check_word() {
    uint16_t lower = lower_region_crc();
    set(LOWER_CHECK_WORD, uint8_t(lower));
    set(LOWER_CHECK_WORD + 1, uint8_t(lower >> 8));
}

uint16_t flash_check_value(std::span<const Record> records, ImagePhase phase) {
    FlashModel flash;
    flash.program(records);
    if (phase == ImagePhase::code) flash.store_lower_check_word();
    return flash.upper_region_crc();
}

}  // namespace vantor::fw
