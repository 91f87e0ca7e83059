// The CRC-16 with which the modem checks its flash after a download: the
// polynomial 0x1021 taken bit-reversed (0x8408), each byte least
// significant bit first, starting from 0xFFFF, no final XOR.
//
// Written here the slow, bit-by-bit way on purpose: the program computes
// the same CRC its own way, and a fault in one must not hide behind the
// same fault in the other.
#ifndef VANTOR_MODEM_MODEM_CRC_H
#define VANTOR_MODEM_MODEM_CRC_H

#include <cstddef>
#include <cstdint>

#include "modem_flash.h"

namespace vantor::modem {

constexpr uint16_t MODEM_CRC_START = 0xFFFF;

uint16_t modem_crc_bit_serial(uint16_t crc, uint8_t byte);
uint16_t modem_crc_of(const uint8_t* bytes, size_t count, uint16_t crc = MODEM_CRC_START);
// The CRC of flash addresses first to last, inclusive, rising.
uint16_t modem_flash_crc(const ModemFlash& flash, uint32_t first, uint32_t last);

}  // namespace vantor::modem

#endif
