#include "fw/crc16.h"

namespace vantor::fw {

uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    return crc;
}

uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc) {
    for (uint8_t byte : bytes) crc = crc16_update(crc, byte);
    return crc;
}

}  // namespace vantor::fw
