#include "payload/image_crc.h"

uint16_t crc_register = CRC16_START;

// The byte is folded into the low half of the register; the reflected
// polynomial's eight shift-and-XOR steps then collapse into three XORs of
// shifted copies of x.
uint16_t crc16_step(uint16_t crc, uint8_t byte) {
    uint8_t x = (uint8_t)(byte ^ (uint8_t)crc);
    x = (uint8_t)(x ^ (uint8_t)(x << 4));
    return (uint16_t)((crc >> 8) ^ ((uint16_t)x << 8) ^ ((uint16_t)x << 3) ^ (x >> 4));
}

void image_crc16(uint8_t byte) { crc_register = crc16_step(crc_register, byte); }

uint16_t crc16_block(uint16_t crc, const struct ImageBlock* block) {
    uint16_t length = block->length;
    for (uint16_t i = 0; i < length; ++i) crc = crc16_step(crc, payload_byte(block, i));
    return crc;
}

uint16_t code_image_crc(void) {
    for (uint16_t b = 0; b < CODE_BLOCK_COUNT; ++b) {
        const struct ImageBlock* block = &CODE_IMAGE[b];
        uint16_t length = block->length;
        for (uint16_t i = 0; i < length; ++i) image_crc16(payload_byte(block, i));
    }
    return crc_register;
}

uint16_t loader_image_crc(void) { return crc16_block(CRC16_START, &LOADER_IMAGE); }
