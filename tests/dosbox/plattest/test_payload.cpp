// Three blocks laid out like the carried firmware: each in its own
// .rodata.vantor_payload.N section, 16-byte aligned, so the link script
// puts each in a segment of its own beyond the program's 64 KiB.  Their
// bytes are computed at compile time; nothing runs at start-up.
#include "payload/image.h"
#include "test_pattern.h"

namespace {

template <uint32_t Length, uint16_t Block>
struct PatternBlock {
    uint8_t bytes[Length];
    constexpr PatternBlock() : bytes{} {
        for (uint32_t i = 0; i < Length; ++i) {
            bytes[i] = test_pattern_byte(Block, i);
        }
    }
};

alignas(16) __attribute__((section(".rodata.vantor_payload.0"))) constexpr PatternBlock<TEST_BLOCK_0_LENGTH, 0> block_0{};
alignas(16) __attribute__((section(".rodata.vantor_payload.1"))) constexpr PatternBlock<TEST_BLOCK_1_LENGTH, 1> block_1{};
alignas(16) __attribute__((section(".rodata.vantor_payload.2"))) constexpr PatternBlock<TEST_BLOCK_2_LENGTH, 2> block_2{};

}  // namespace

extern const struct ImageBlock TEST_BLOCKS[TEST_BLOCK_COUNT];
const struct ImageBlock TEST_BLOCKS[TEST_BLOCK_COUNT] = {
    {block_0.bytes, TEST_BLOCK_0_LENGTH},
    {block_1.bytes, TEST_BLOCK_1_LENGTH},
    {block_2.bytes, TEST_BLOCK_2_LENGTH},
};
