// CRC-16/MCRF4XX (polynomial 0x1021 taken bit-reversed as 0x8408, start
// 0xFFFF, no final XOR), in its bit-serial form.  The program computes the
// same CRC with a table-less byte step of its own; keeping this one
// independent lets each check the other.
#ifndef VANTOR_FW_CRC16_H
#define VANTOR_FW_CRC16_H

#include <cstdint>
#include <span>

namespace vantor::fw {

inline constexpr uint16_t CRC16_START = 0xFFFF;

uint16_t crc16_update(uint16_t crc, uint8_t byte);
uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc = CRC16_START);

}  // namespace vantor::fw

#endif
