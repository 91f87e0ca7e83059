// The byte pattern of the test program's firmware-like blocks, shared by
// the DOS test program (which carries the blocks) and the host test (which
// computes what the program must read back).
#ifndef VANTOR_TEST_PATTERN_H
#define VANTOR_TEST_PATTERN_H

#include <stdint.h>

// Lengths of the carried test blocks: the longest a block may be, an odd
// length, and the length of a full code block.
#define TEST_BLOCK_0_LENGTH 65535u
#define TEST_BLOCK_1_LENGTH 4099u
#define TEST_BLOCK_2_LENGTH 60004u
enum { TEST_BLOCK_COUNT = 3 };

constexpr uint8_t test_pattern_byte(uint16_t block, uint32_t index) {
    return (uint8_t)((index * 7u + block * 31u + (index >> 8) * 3u) ^ 0x5Au);
}

// The CRC both sides compute over a block: reflected polynomial 8408h
// from FFFFh, one bit at a time.
constexpr uint16_t test_crc_step(uint16_t crc, uint8_t byte) {
    crc = (uint16_t)(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1u) ? (uint16_t)((crc >> 1) ^ 0x8408u) : (uint16_t)(crc >> 1);
    }
    return crc;
}

#endif
