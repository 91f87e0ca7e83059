// The program's CRC: the byte step, the validation pass over the carried
// code image, the loader's own check, and the derived constants against an
// independent computation by vantor-fw's core.
#include "carried_image.h"
#include "payload/image_crc.h"

#include "fw/access_code.h"
#include "fw/crc16.h"
#include "fw/flash_check.h"
#include "fw/record_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reference_figures.h"

using namespace payload_test;
namespace fw = vantor::fw;

namespace {

// crc_register is program-wide; each test starts it where a run starts it.
class ImageCrc : public ::testing::Test {
protected:
    void SetUp() override { crc_register = CRC16_START; }
    void TearDown() override { crc_register = CRC16_START; }
};

TEST_F(ImageCrc, CheckValueOfTheDigitsOneToNine) {
    for (const char* c = "123456789"; *c; ++c) image_crc16(uint8_t(*c));
    EXPECT_EQ(crc_register, 0x6F91);
}

TEST_F(ImageCrc, ByteStepEqualsTheBitSerialFormForEveryRegisterAndByte) {
    for (uint32_t crc = 0; crc <= 0xFFFF; ++crc)
        for (uint32_t byte = 0; byte <= 0xFF; ++byte)
            ASSERT_EQ(crc16_step(uint16_t(crc), uint8_t(byte)), fw::crc16_update(uint16_t(crc), uint8_t(byte)))
                << "register " << crc << " byte " << byte;
}

TEST_F(ImageCrc, ValidationPassOfTheCarriedImageGivesTheExpectedValue) {
    EXPECT_EQ(code_image_crc(), EXPECTED_IMAGE_CRC);
    EXPECT_EQ(crc_register, EXPECTED_IMAGE_CRC);
    EXPECT_EQ(EXPECTED_IMAGE_CRC, fw::crc16(code_stream()));
}

TEST_F(ImageCrc, ValidationPassContinuesFromTheRegister) {
    crc_register = 0x1234;
    EXPECT_EQ(code_image_crc(), fw::crc16(code_stream(), 0x1234));
}

TEST_F(ImageCrc, LoaderCheckUsesItsOwnRegister) {
    crc_register = 0x5A5A;
    EXPECT_EQ(loader_image_crc(), EXPECTED_LOADER_CRC);
    EXPECT_EQ(crc_register, 0x5A5A);
    EXPECT_EQ(EXPECTED_LOADER_CRC, fw::crc16(loader_stream()));
}

TEST_F(ImageCrc, FlashCheckValuesFollowFromTheCarriedRecords) {
    auto records = [](const std::vector<uint8_t>& bytes) {
        return fw::plain_records(fw::parse_raw_stream(bytes, "carried"));
    };
    EXPECT_EQ(LOADER_FLASH_CHECK, fw::flash_check_value(records(loader_stream()), fw::ImagePhase::loader));
    EXPECT_EQ(CODE_FLASH_CHECK, fw::flash_check_value(records(code_stream()), fw::ImagePhase::code));
}

// The reference firmware's figures, worked out apart from vantor-fw (which
// made the constants) and from the program.
TEST(ReferenceFigures, TheCarriedConstantsAreTheReferenceFirmwares) {
    if (!VANTOR_CARRIES_REFERENCE) GTEST_SKIP() << "the build carries another firmware";
    EXPECT_EQ(code_stream().size(), REFERENCE_CODE_BYTES);
    EXPECT_EQ(loader_stream().size(), REFERENCE_LOADER_BYTES);
    EXPECT_EQ(EXPECTED_IMAGE_CRC, REFERENCE_CODE_IMAGE_CRC);
    EXPECT_EQ(EXPECTED_LOADER_CRC, REFERENCE_LOADER_IMAGE_CRC);
    EXPECT_EQ(LOADER_FLASH_CHECK, REFERENCE_LOADER_FLASH_CHECK);
    EXPECT_EQ(CODE_FLASH_CHECK, REFERENCE_CODE_FLASH_CHECK);
}

// The build's VANTOR_ACCESS_CODE, or the reference firmware's when unset.
TEST(CarriedAccessCode, IsTheConfiguredOne) {
    const std::string configured = VANTOR_CONFIGURED_ACCESS_CODE;
    const fw::AccessCode expected =
        configured.empty() ? fw::AccessCode{0x05, 0x4B, 0x03, 0x52, 0x71, 0x44, 0x0B, 0x0E}
                           : fw::parse_access_code(configured);
    EXPECT_EQ(0, std::memcmp(MODEM_ACCESS_CODE, expected.data(), ACCESS_CODE_LENGTH));
}

}  // namespace
