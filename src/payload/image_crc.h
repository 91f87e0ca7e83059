// The CRC-16 that validates the carried images (CRC-16/MCRF4XX: polynomial
// 0x1021 taken bit-reversed, start 0xFFFF, no final XOR).
//
// The code image is checked once at start-up against EXPECTED_IMAGE_CRC
// through the program-wide crc_register; the loader image is checked
// against EXPECTED_LOADER_CRC with a register of its own, so that a damaged
// loader is caught before the modem is told to erase its flash.  Both walk
// the images in place through payload_byte.
#ifndef VANTOR_PAYLOAD_IMAGE_CRC_H
#define VANTOR_PAYLOAD_IMAGE_CRC_H

#include <stdint.h>

#include "payload/image.h"

enum { CRC16_START = 0xFFFF };

// Program-wide; 0xFFFF when the program starts.  Only image_crc16 changes
// it and nothing sets it back.
extern uint16_t crc_register;

// One byte folded into a CRC value, without a lookup table.
uint16_t crc16_step(uint16_t crc, uint8_t byte);

// One byte folded into crc_register.
void image_crc16(uint8_t byte);

// Every byte of a block, in order, folded into `crc`; the register is left
// alone.
uint16_t crc16_block(uint16_t crc, const struct ImageBlock* block);

// The code image's blocks in table order folded into crc_register, which it
// returns.  Continues from whatever the register holds: at the single call
// of a run, the start value.
uint16_t code_image_crc(void);

// The CRC of the loader image from the start value, with its own register.
uint16_t loader_image_crc(void);

#endif
