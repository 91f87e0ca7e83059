// The images the program carries: whole records, correct checksums, and
// (for the reference firmware) exactly the modem firmware's layout.
#include "carried_image.h"
#include "reference_layout.h"

#include <gtest/gtest.h>

using namespace payload_test;

namespace {

TEST(CarriedImage, BlocksAreWholeRecordsThatSumToZero) {
    EXPECT_EQ(LOADER_IMAGE.length, LOADER_IMAGE_LENGTH);
    std::vector<std::vector<uint8_t>> blocks = code_blocks();
    blocks.insert(blocks.begin(), loader_stream());
    for (size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        ASSERT_FALSE(blocks[k].empty());
        Walk walk = walk_records(blocks[k]);
        EXPECT_TRUE(walk.ends_exactly);
        ASSERT_FALSE(walk.records.empty());
        EXPECT_EQ(walk.records.front().type, 0x02) << "a block opens with its own segment record";
        for (const WalkedRecord& r : walk.records) EXPECT_TRUE(r.sums_to_zero) << "record at byte " << r.offset;
    }
}

// Each block read alone gives its data the same addresses as the whole
// stream does: nothing in a block depends on the block before.
TEST(CarriedImage, EveryBlockCarriesItsOwnAddresses) {
    Walk whole = walk_records(code_stream());
    std::map<uint32_t, uint8_t> pieced;
    for (const auto& block : code_blocks()) {
        Walk alone = walk_records(block, 0xDEAD0);
        pieced.insert(alone.memory.begin(), alone.memory.end());
    }
    EXPECT_EQ(pieced, whole.memory);
    EXPECT_EQ(whole.repeated_addresses, 0u);
    EXPECT_EQ(walk_records(loader_stream()).repeated_addresses, 0u);
}

TEST(CarriedImage, ReferenceLayoutRecordByRecord) {
    SKIP_UNLESS_REFERENCE_FIRMWARE();
    EXPECT_EQ(LOADER_IMAGE_LENGTH, 9418);
    EXPECT_EQ(CODE_BLOCK_COUNT, 7);
    expect_reference_layout(loader_stream(), code_blocks());

    std::vector<size_t> counts;
    for (const auto& block : code_blocks()) counts.push_back(walk_records(block).records.size());
    EXPECT_EQ(counts, (std::vector<size_t>{2858, 2858, 2858, 2858, 2858, 2858, 1261}));
    EXPECT_EQ(walk_records(loader_stream()).records.size(), 453u);
    EXPECT_EQ(code_stream().size(), 386407u);
}

TEST(CarriedImage, StreamsBeginAndEndWithTheirFixedRecords) {
    SKIP_UNLESS_REFERENCE_FIRMWARE();
    const std::vector<uint8_t> end = {0x00, 0x00, 0x00, 0x01, 0xFF};
    std::vector<uint8_t> code = code_stream(), loader = loader_stream();
    EXPECT_EQ(std::vector<uint8_t>(code.begin(), code.begin() + 7),
              (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x02, 0x80, 0x00, 0x7C}));
    EXPECT_EQ(std::vector<uint8_t>(loader.begin(), loader.begin() + 7),
              (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x02, 0xC0, 0x00, 0x3C}));
    EXPECT_EQ(std::vector<uint8_t>(code.end() - 5, code.end()), end);
    EXPECT_EQ(std::vector<uint8_t>(loader.end() - 5, loader.end()), end);
}

// Which flash addresses the data cover, as [first, last] ranges.
std::vector<std::pair<uint32_t, uint32_t>> covered_ranges(const std::map<uint32_t, uint8_t>& memory) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (auto [address, value] : memory) {
        if (!ranges.empty() && ranges.back().second + 1 == address)
            ranges.back().second = address;
        else
            ranges.push_back({address, address});
    }
    return ranges;
}

TEST(CarriedImage, DataCoverTheFlashMap) {
    SKIP_UNLESS_REFERENCE_FIRMWARE();
    Walk code = walk_records(code_stream()), loader = walk_records(loader_stream());
    EXPECT_EQ(code.memory.size(), 294336u);
    EXPECT_EQ(loader.memory.size(), 7141u);
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(covered_ranges(code.memory), (Ranges{{0x80000, 0xC419F},
                                                   {0xC8000, 0xC9FDF},
                                                   {0xF7FF0, 0xF7FFF},
                                                   {0xFBFF0, 0xFDC0F},
                                                   {0xFFFF0, 0xFFFFF}}));
    EXPECT_EQ(covered_ranges(loader.memory),
              (Ranges{{0xC0000, 0xC1BB4}, {0xF7FF0, 0xF7FFF}, {0xFBFF0, 0xFBFFF}, {0xFFFF0, 0xFFFFF}}));
    for (uint32_t address = 0xF7FFC; address <= 0xF7FFF; ++address) {
        EXPECT_EQ(code.memory.at(address), 0xFF);
        EXPECT_EQ(loader.memory.at(address), 0xFF);
    }
}

}  // namespace
