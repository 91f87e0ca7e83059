#include "modem_crc.h"

namespace vantor::modem {

uint16_t modem_crc_bit_serial(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    return crc;
}

uint16_t modem_crc_of(const uint8_t* bytes, size_t count, uint16_t crc) {
    for (size_t i = 0; i < count; ++i) crc = modem_crc_bit_serial(crc, bytes[i]);
    return crc;
}

uint16_t modem_flash_crc(const ModemFlash& flash, uint32_t first, uint32_t last) {
    const uint8_t* bytes = flash.bytes().data();
    return modem_crc_of(bytes + (first - FLASH_FIRST), last - first + 1);
}

}  // namespace vantor::modem
