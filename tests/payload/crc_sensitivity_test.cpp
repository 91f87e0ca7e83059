// What the CRC and the flash check values notice: any changed byte, blocks
// out of order, and the flash check's exact rules (erased fill, the lower
// region's check word, its byte order, the ranges that never count).
#include "carried_image.h"
#include "payload/image_crc.h"

#include "fw/crc16.h"
#include "fw/flash_check.h"
#include "fw/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace payload_test;
namespace fw = vantor::fw;

namespace {

// The program's own block walk over a table of copied blocks.
uint16_t program_crc(const std::vector<std::vector<uint8_t>>& blocks) {
    uint16_t crc = CRC16_START;
    for (const auto& bytes : blocks) {
        ImageBlock block{bytes.data(), uint16_t(bytes.size())};
        crc = crc16_block(crc, &block);
    }
    return crc;
}

TEST(CrcSensitivity, CopiedTableGivesTheCarriedValue) {
    EXPECT_EQ(program_crc(code_blocks()), EXPECTED_IMAGE_CRC);
    EXPECT_EQ(program_crc({loader_stream()}), EXPECTED_LOADER_CRC);
}

TEST(CrcSensitivity, AnyChangedByteChangesTheCrc) {
    SKIP_UNLESS_REFERENCE_FIRMWARE();  // the places below are the reference firmware's
    struct Place {
        size_t block;  // 0 = loader, 1.. = code blocks
        long offset;   // from the start, or from the end when negative
        const char* what;
    };
    const Place places[] = {
        {1, 0, "count of the first segment record"},
        {1, 6, "checksum of the first segment record"},
        {1, 11, "a data byte of the first data record"},
        {1, 27, "checksum of the first data record"},
        {2, -1, "checksum of the last record of block 2"},
        {4, 30000, "a byte in the middle of block 4"},
        {7, -9, "the start address record"},
        {7, -5, "count of the end record"},
        {7, -1, "checksum of the end record"},
        {0, 0, "first byte of the loader"},
        {0, -1, "checksum of the loader's end record"},
        {0, 4000, "a byte in the middle of the loader"},
    };
    for (const Place& place : places) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(std::string(place.what) + ", xor " + std::to_string(flip));
            bool in_loader = place.block == 0;
            std::vector<std::vector<uint8_t>> blocks =
                in_loader ? std::vector<std::vector<uint8_t>>{loader_stream()} : code_blocks();
            auto& bytes = blocks.at(in_loader ? 0 : place.block - 1);
            size_t at = place.offset >= 0 ? size_t(place.offset) : bytes.size() - size_t(-place.offset);
            bytes.at(at) ^= flip;
            EXPECT_NE(program_crc(blocks), in_loader ? EXPECTED_LOADER_CRC : EXPECTED_IMAGE_CRC);
        }
    }
}

TEST(CrcSensitivity, BlocksCountInTableOrder) {
    auto swapped = code_blocks();
    if (swapped.size() < 2) GTEST_SKIP() << "the carried code image is a single block";
    std::swap(swapped[0], swapped[1]);
    EXPECT_NE(program_crc(swapped), EXPECTED_IMAGE_CRC);
    auto reversed = code_blocks();
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_NE(program_crc(reversed), EXPECTED_IMAGE_CRC);
}

std::vector<fw::Record> carried_records(const std::vector<uint8_t>& stream) {
    return fw::plain_records(fw::parse_raw_stream(stream, "carried"));
}

TEST(FlashCheck, EachRuleOfTheComputationMatters) {
    auto code = carried_records(code_stream());
    auto loader = carried_records(loader_stream());

    fw::FlashModel zero_fill(0x00);
    zero_fill.program(code);
    zero_fill.store_lower_check_word();
    EXPECT_NE(zero_fill.upper_region_crc(), CODE_FLASH_CHECK);

    fw::FlashModel loader_zero_fill(0x00);
    loader_zero_fill.program(loader);
    EXPECT_NE(loader_zero_fill.upper_region_crc(), LOADER_FLASH_CHECK);

    fw::FlashModel without_lower(fw::ERASED_BYTE);
    without_lower.program(code);
    EXPECT_NE(without_lower.upper_region_crc(), CODE_FLASH_CHECK);

    fw::FlashModel high_first(fw::ERASED_BYTE);
    high_first.program(code);
    uint16_t lower = high_first.lower_region_crc();
    high_first.set(fw::LOWER_CHECK_WORD, uint8_t(lower >> 8));
    high_first.set(fw::LOWER_CHECK_WORD + 1, uint8_t(lower));
    EXPECT_NE(high_first.upper_region_crc(), CODE_FLASH_CHECK);

    fw::FlashModel as_the_modem_does(fw::ERASED_BYTE);
    as_the_modem_does.program(code);
    as_the_modem_does.store_lower_check_word();
    EXPECT_EQ(as_the_modem_does.upper_region_crc(), CODE_FLASH_CHECK);
}

// Changes the data byte an image places at `address`; the record's checksum
// follows when the records are encoded again.
bool change_byte_at(std::vector<fw::Record>& records, uint32_t address) {
    uint32_t base = 0;
    for (fw::Record& record : records) {
        if (record.type == fw::RECORD_EXTENDED_SEGMENT) base = uint32_t(fw::record_word(record)) << 4;
        if (record.type != fw::RECORD_DATA) continue;
        uint32_t first = base + record.address;
        if (address >= first && address < first + record.data.size()) {
            record.data[address - first] ^= 0x5A;
            return true;
        }
    }
    return false;
}

TEST(FlashCheck, WhichChangedBytesReachTheCheckValue) {
    SKIP_UNLESS_REFERENCE_FIRMWARE();  // the addresses below are the reference firmware's
    struct Case {
        fw::ImagePhase phase;
        uint32_t address;
        bool reaches_check_value;
        const char* what;
    };
    const Case cases[] = {
        {fw::ImagePhase::code, 0x80000, true, "first byte of the lower region, through its check word"},
        {fw::ImagePhase::code, 0xA5A5A, true, "inside the lower region"},
        {fw::ImagePhase::code, 0xBFFFF, true, "last byte of the lower region"},
        {fw::ImagePhase::code, 0xC0000, true, "first byte of the upper region"},
        {fw::ImagePhase::code, 0xF7FFC, false, "the lower check word, which the modem overwrites"},
        {fw::ImagePhase::code, 0xF7FFE, false, "the upper region's check word"},
        {fw::ImagePhase::code, 0xFBFF0, false, "the boot area"},
        {fw::ImagePhase::code, 0xFFFF0, false, "the reset location"},
        {fw::ImagePhase::loader, 0xC0000, true, "the loader's first byte"},
        {fw::ImagePhase::loader, 0xF7FFC, true, "the lower check word, kept as the loader leaves it"},
        {fw::ImagePhase::loader, 0xF7FFF, false, "the upper region's check word"},
        {fw::ImagePhase::loader, 0xFBFF5, false, "the boot area"},
        {fw::ImagePhase::loader, 0xFFFF0, false, "the reset location"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool code = c.phase == fw::ImagePhase::code;
        auto records = carried_records(code ? code_stream() : loader_stream());
        ASSERT_TRUE(change_byte_at(records, c.address));
        uint16_t check = fw::flash_check_value(records, c.phase);
        uint16_t carried_check = code ? CODE_FLASH_CHECK : LOADER_FLASH_CHECK;
        EXPECT_EQ(check != carried_check, c.reaches_check_value);
        uint16_t image_crc = fw::crc16(fw::encode_records(records));
        EXPECT_NE(image_crc, code ? EXPECTED_IMAGE_CRC : EXPECTED_LOADER_CRC);
    }
}

}  // namespace
