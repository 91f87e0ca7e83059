#include "fw/reference_firmware.h"

namespace vantor::fw {

namespace {

// SplitMix64: a tiny generator whose output depends on nothing but the key.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t key) : state_(key) {}
    uint8_t next_byte() {
        if (left_ == 0) {
            uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word_ = z ^ (z >> 31);
            left_ = 8;
        }
        --left_;
        uint8_t byte = uint8_t(word_);
        word_ >>= 8;
        return byte;
    }

private:
    uint64_t state_;
    uint64_t word_ = 0;
    int left_ = 0;
};

// Distinct streams for the two images from one key.
constexpr uint64_t LOADER_STREAM = 0x4C4F41444552ull;
constexpr uint64_t CODE_STREAM = 0x434F4445ull;

constexpr uint32_t SEGMENT_F7FF = 0xF7FF0;    // the record holding the check words
constexpr uint32_t CHECK_WORDS = 0xF7FFC;     // four bytes, the modem's own
constexpr uint32_t RESET_LOCATION = 0xFFFF0;  // where the controller starts after reset
constexpr uint32_t PARAGRAPH = 16;

void fill_random(FirmwareContent& content, SplitMix64& random, uint32_t first, uint32_t length) {
    for (uint32_t a = first; a < first + length; ++a) content.put(a, random.next_byte());
}

// The paragraph that holds the check words: twelve bytes of firmware, then
// 0xFF in both words.
void put_check_word_paragraph(FirmwareContent& content, SplitMix64& random) {
    fill_random(content, random, SEGMENT_F7FF, CHECK_WORDS - SEGMENT_F7FF);
    for (uint32_t a = CHECK_WORDS; a < SEGMENT_F7FF + PARAGRAPH; ++a) content.put(a, 0xFF);
}

// JMP FAR start (opcode EA, offset, segment, each little-endian), the rest
// of the paragraph erased.
void put_reset_jump(FirmwareContent& content, StartAddress start) {
    const uint8_t jump[5] = {0xEA, uint8_t(start.instruction_pointer), uint8_t(start.instruction_pointer >> 8),
                             uint8_t(start.code_segment), uint8_t(start.code_segment >> 8)};
    for (uint32_t i = 0; i < PARAGRAPH; ++i) content.put(RESET_LOCATION + i, i < 5 ? jump[i] : 0xFF);
}

}  // namespace

FirmwareContent reference_loader_content(uint64_t key) {
    FirmwareContent content;
    SplitMix64 random(key ^ LOADER_STREAM);
    fill_random(content, random, 0xC0000, 7093);  // 0xC0000 to 0xC1BB4
    put_check_word_paragraph(content, random);
    fill_random(content, random, 0xFBFF0, PARAGRAPH);
    put_reset_jump(content, {0xC000, 0x0000});
    content.start = StartAddress{0xFFFF, 0x0000};
    return content;
}

FirmwareContent reference_code_content(uint64_t key) {
    FirmwareContent content;
    SplitMix64 random(key ^ CODE_STREAM);
    fill_random(content, random, 0x80000, 0xC41A0 - 0x80000);  // lower region and on to 0xC419F
    fill_random(content, random, 0xC8000, 8160);               // 0xC8000 to 0xC9FDF
    put_check_word_paragraph(content, random);
    fill_random(content, random, 0xFBFF0, 7200);  // 0xFBFF0 to 0xFDC0F
    StartAddress start{0x8000, 0x0000};
    put_reset_jump(content, start);
    content.start = start;
    return content;
}

ImageLayout reference_loader(uint64_t key) {
    return lay_out_single_block(reference_loader_content(key), "the reference loader");
}

ImageLayout reference_code(uint64_t key) {
    return lay_out_blocks(reference_code_content(key), CODE_BLOCK_LENGTH_DEFAULT);
}

}  // namespace vantor::fw
