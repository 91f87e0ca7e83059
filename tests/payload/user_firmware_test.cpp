// A user's own firmware built in the way VANTOR_LOADER_HEX and
// VANTOR_CODE_HEX build it: 32-byte records, an extended linear address
// record, lower-case CRLF text, records out of order, an access code of its
// own, and code blocks of at most 512 bytes.
#include "carried_image.h"
#include "payload/image_crc.h"

#include "fw/firmware_content.h"
#include "fw/flash_check.h"
#include "fw/record_file.h"

#include <gtest/gtest.h>

using namespace payload_test;
namespace fw = vantor::fw;

namespace {

std::map<uint32_t, uint8_t> given_content(const char* file) {
    fw::FirmwareContent content = fw::firmware_from_records(fw::read_record_file(file));
    std::map<uint32_t, uint8_t> memory;
    for (uint32_t a = fw::FLASH_START; a < fw::FLASH_END; ++a)
        if (content.has(a)) memory[a] = content.at(a);
    return memory;
}

TEST(UserFirmware, CarriesTheGivenBytesAtTheGivenAddresses) {
    EXPECT_EQ(walk_records(loader_stream()).memory, given_content(VANTOR_USER_LOADER_HEX));
    EXPECT_EQ(walk_records(code_stream()).memory, given_content(VANTOR_USER_CODE_HEX));
}

TEST(UserFirmware, BlocksAreWholeAlignedRecordsWithinTheirLength) {
    ASSERT_GT(CODE_BLOCK_COUNT, 3);
    for (uint16_t i = 0; i < CODE_BLOCK_COUNT; ++i) {
        SCOPED_TRACE("code block " + std::to_string(i + 1));
        EXPECT_LE(CODE_IMAGE[i].length, 512);
        Walk walk = walk_records(block_bytes(CODE_IMAGE[i]));
        EXPECT_TRUE(walk.ends_exactly);
        EXPECT_EQ(walk.records.front().type, 0x02);
        for (const WalkedRecord& r : walk.records) {
            EXPECT_TRUE(r.sums_to_zero);
            if (r.type == 0x00 && r.count == 16) {
                EXPECT_EQ(r.linear % 16, 0u);
            }
        }
    }
    Walk loader = walk_records(loader_stream());
    EXPECT_TRUE(loader.ends_exactly);
    EXPECT_EQ(loader_stream().size(), LOADER_IMAGE_LENGTH);
}

TEST(UserFirmware, DerivedValuesAreThoseOfThisFirmware) {
    crc_register = CRC16_START;
    EXPECT_EQ(code_image_crc(), EXPECTED_IMAGE_CRC);
    crc_register = CRC16_START;
    EXPECT_EQ(loader_image_crc(), EXPECTED_LOADER_CRC);
    auto records = [](const std::vector<uint8_t>& bytes) { return fw::plain_records(fw::parse_raw_stream(bytes, "carried")); };
    EXPECT_EQ(LOADER_FLASH_CHECK, fw::flash_check_value(records(loader_stream()), fw::ImagePhase::loader));
    EXPECT_EQ(CODE_FLASH_CHECK, fw::flash_check_value(records(code_stream()), fw::ImagePhase::code));
    const uint8_t access_code[ACCESS_CODE_LENGTH] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::vector<uint8_t>(MODEM_ACCESS_CODE, MODEM_ACCESS_CODE + ACCESS_CODE_LENGTH),
              std::vector<uint8_t>(access_code, access_code + ACCESS_CODE_LENGTH));
}

}  // namespace
