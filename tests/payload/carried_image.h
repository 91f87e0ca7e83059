// Test helpers over the images the program carries: their bytes copied out
// of the block table, and a minimal record walker written apart from
// vantor-fw's reader, so the tests do not trust the code they check.
#ifndef VANTOR_TESTS_PAYLOAD_CARRIED_IMAGE_H
#define VANTOR_TESTS_PAYLOAD_CARRIED_IMAGE_H

#include "payload/image.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

// Tests of the reference firmware's own addresses and sizes skip when the
// build carries a user's firmware instead.
#define SKIP_UNLESS_REFERENCE_FIRMWARE()                                                              \
    do {                                                                                              \
        if (!VANTOR_CARRIES_REFERENCE) GTEST_SKIP() << "the build carries a user's firmware";        \
    } while (0)

namespace payload_test {

inline std::vector<uint8_t> block_bytes(const ImageBlock& block) {
    return std::vector<uint8_t>(block.data, block.data + block.length);
}

inline std::vector<std::vector<uint8_t>> code_blocks() {
    std::vector<std::vector<uint8_t>> blocks;
    for (uint16_t i = 0; i < CODE_BLOCK_COUNT; ++i) blocks.push_back(block_bytes(CODE_IMAGE[i]));
    return blocks;
}

inline std::vector<uint8_t> code_stream() {
    std::vector<uint8_t> all;
    for (const auto& block : code_blocks()) all.insert(all.end(), block.begin(), block.end());
    return all;
}

inline std::vector<uint8_t> loader_stream() { return block_bytes(LOADER_IMAGE); }

struct WalkedRecord {
    uint8_t count, type;
    uint16_t address;
    uint32_t linear;   // base + address, for data records
    size_t offset;     // of the record's first byte in the walked bytes
    bool sums_to_zero;
};

struct Walk {
    std::vector<WalkedRecord> records;
    bool ends_exactly = false;           // the last record ends at the last byte
    std::map<uint32_t, uint8_t> memory;  // linear address -> data byte
    size_t repeated_addresses = 0;
};

// Walks records from the first byte: count + 5 bytes each; a type-02 (or
// type-04) record sets the base for the data records after it.
inline Walk walk_records(std::span<const uint8_t> bytes, uint32_t base = 0) {
    Walk walk;
    size_t offset = 0;
    while (offset + 5 <= bytes.size()) {
        uint8_t count = bytes[offset];
        if (offset + count + 5 > bytes.size()) break;
        uint8_t sum = 0;
        for (size_t i = 0; i < count + 5u; ++i) sum = uint8_t(sum + bytes[offset + i]);
        WalkedRecord r{count, bytes[offset + 3], uint16_t(bytes[offset + 1] << 8 | bytes[offset + 2]), 0, offset,
                       sum == 0};
        if (r.type == 0x02) base = uint32_t(bytes[offset + 4] << 8 | bytes[offset + 5]) << 4;
        if (r.type == 0x04) base = uint32_t(bytes[offset + 4] << 8 | bytes[offset + 5]) << 16;
        if (r.type == 0x00) {
            r.linear = base + r.address;
            for (size_t i = 0; i < count; ++i)
                if (!walk.memory.emplace(r.linear + uint32_t(i), bytes[offset + 4 + i]).second) ++walk.repeated_addresses;
        }
        walk.records.push_back(r);
        offset += count + 5u;
    }
    walk.ends_exactly = offset == bytes.size();
    return walk;
}

}  // namespace payload_test

#endif
