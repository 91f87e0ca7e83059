#include "carried_images.h"

#include <cstddef>

std::vector<uint8_t> carried_block_bytes(const ImageBlock& block) {
    std::vector<uint8_t> bytes(block.length);
    for (uint16_t i = 0; i < block.length; ++i) bytes[i] = payload_byte(&block, i);
    return bytes;
}

std::vector<uint8_t> carried_loader_image() { return carried_block_bytes(LOADER_IMAGE); }

std::vector<uint8_t> carried_code_image() {
    std::vector<uint8_t> all;
    for (uint16_t b = 0; b < CODE_BLOCK_COUNT; ++b) {
        const std::vector<uint8_t> block = carried_block_bytes(CODE_IMAGE[b]);
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

std::map<uint32_t, uint8_t> record_placement(const std::vector<uint8_t>& stream) {
    std::map<uint32_t, uint8_t> placed;
    uint32_t base = 0;
    for (std::size_t at = 0; at + RECORD_OVERHEAD <= stream.size();) {
        const uint8_t count = stream[at];
        if (at + RECORD_OVERHEAD + count > stream.size()) break;
        const uint32_t address = static_cast<uint32_t>(stream[at + 1] << 8 | stream[at + 2]);
        const uint8_t type = stream[at + 3];
        const uint8_t* data = &stream[at + 4];
        const uint32_t value = count >= 2 ? static_cast<uint32_t>(data[0] << 8 | data[1]) : 0;
        if (type == RECORD_EXTENDED_SEGMENT) base = value << 4;
        if (type == 0x04) base = value << 16;
        if (type == RECORD_DATA) {
            for (uint8_t i = 0; i < count; ++i) placed[base + address + i] = data[i];
        }
        at += RECORD_OVERHEAD + count;
    }
    return placed;
}
