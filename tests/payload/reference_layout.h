// The layout the reference firmware must have once packed, checked record
// by record: every block's segment records, data record counts, sizes and
// addresses, the start and end records.
#ifndef VANTOR_TESTS_PAYLOAD_REFERENCE_LAYOUT_H
#define VANTOR_TESTS_PAYLOAD_REFERENCE_LAYOUT_H

#include "carried_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace payload_test {

// A type-02 record with `segment`, then `full` data records of 16 bytes at
// 0x0000, 0x0010, ..., then optionally one record of `tail` bytes.
struct SegmentRun {
    uint16_t segment;
    size_t full;
    uint8_t tail = 0;
};

struct BlockForm {
    std::vector<SegmentRun> runs;
    bool closes = false;  // start record and end record follow
    uint16_t start_segment = 0, start_offset = 0;
};

inline void expect_block_form(std::span<const uint8_t> bytes, const BlockForm& form, const std::string& name) {
    SCOPED_TRACE(name);
    Walk walk = walk_records(bytes);
    ASSERT_TRUE(walk.ends_exactly);
    size_t i = 0;
    auto next = [&]() -> const WalkedRecord* { return i < walk.records.size() ? &walk.records[i++] : nullptr; };
    for (const SegmentRun& run : form.runs) {
        const WalkedRecord* seg = next();
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->type, 0x02);
        EXPECT_EQ(seg->count, 2);
        EXPECT_EQ(seg->address, 0);
        EXPECT_EQ(bytes[seg->offset + 4] << 8 | bytes[seg->offset + 5], run.segment);
        for (size_t k = 0; k < run.full + (run.tail ? 1 : 0); ++k) {
            const WalkedRecord* data = next();
            ASSERT_NE(data, nullptr) << "segment " << std::hex << run.segment << " record " << std::dec << k;
            EXPECT_EQ(data->type, 0x00);
            EXPECT_EQ(data->count, k < run.full ? 16 : run.tail);
            EXPECT_EQ(data->address, k * 16) << "segment " << std::hex << run.segment << " record " << std::dec << k;
        }
    }
    if (form.closes) {
        const WalkedRecord* start = next();
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->type, 0x03);
        ASSERT_EQ(start->count, 4);
        EXPECT_EQ(bytes[start->offset + 4] << 8 | bytes[start->offset + 5], form.start_segment);
        EXPECT_EQ(bytes[start->offset + 6] << 8 | bytes[start->offset + 7], form.start_offset);
        const WalkedRecord* end = next();
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->type, 0x01);
        EXPECT_EQ(end->count, 0);
        EXPECT_EQ(bytes[end->offset + 4], 0xFF);
    }
    EXPECT_EQ(i, walk.records.size()) << "records left over";
    for (const WalkedRecord& r : walk.records) EXPECT_TRUE(r.sums_to_zero) << "record at byte " << r.offset;
}

inline BlockForm reference_loader_form() {
    return {{{0xC000, 443, 5}, {0xF7FF, 1}, {0xFBFF, 1}, {0xFFFF, 1}}, true, 0xFFFF, 0x0000};
}

inline std::vector<BlockForm> reference_code_forms() {
    std::vector<BlockForm> forms;
    for (uint16_t k = 0; k < 6; ++k) forms.push_back({{{uint16_t(0x8000 + k * 0xB29), 2857}}, false});
    forms.push_back({{{0xC2F6, 292}, {0xC800, 510}, {0xF7FF, 1}, {0xFBFF, 450}, {0xFFFF, 1}}, true, 0x8000, 0x0000});
    return forms;
}

// Both images exactly as the modem's firmware is laid out.
inline void expect_reference_layout(const std::vector<uint8_t>& loader,
                                    const std::vector<std::vector<uint8_t>>& code) {
    EXPECT_EQ(loader.size(), 9418u);
    expect_block_form(loader, reference_loader_form(), "loader");
    ASSERT_EQ(code.size(), 7u);
    std::vector<size_t> lengths;
    for (const auto& block : code) lengths.push_back(block.size());
    EXPECT_EQ(lengths, (std::vector<size_t>{60004, 60004, 60004, 60004, 60004, 60004, 26383}));
    auto forms = reference_code_forms();
    for (size_t k = 0; k < code.size(); ++k) expect_block_form(code[k], forms[k], "code block " + std::to_string(k + 1));
}

}  // namespace payload_test

#endif
