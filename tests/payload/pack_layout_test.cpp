// How pack lays firmware out: the reference firmware exactly as the modem's
// is laid out, other firmware normalised to 16-byte records and split into
// blocks that each carry their own addresses, and the generated source.
#include "carried_image.h"
#include "reference_layout.h"

#include "fw/fw_error.h"
#include "fw/payload_package.h"
#include "fw/payload_source.h"
#include "fw/record_file.h"
#include "fw/reference_firmware.h"

#include <gtest/gtest.h>

namespace fw = vantor::fw;
using namespace payload_test;

namespace {

fw::PackedImage pack_text(const std::string& text, fw::ImagePhase phase, const std::string& name,
                          uint32_t block_length = fw::CODE_BLOCK_LENGTH_DEFAULT) {
    return fw::pack_image(fw::parse_hex_text(text, name), phase, block_length);
}

TEST(PackLayout, GeneratedReferenceFirmwarePacksToTheModemLayout) {
    std::string loader_hex = fw::write_hex_text(fw::reference_loader().records());
    std::string code_hex = fw::write_hex_text(fw::reference_code().records());
    fw::PackedImage loader = pack_text(loader_hex, fw::ImagePhase::loader, "loader.hex");
    fw::PackedImage code = pack_text(code_hex, fw::ImagePhase::code, "code.hex");
    ASSERT_EQ(loader.blocks.size(), 1u);
    expect_reference_layout(loader.blocks[0], code.blocks);
    if (VANTOR_CARRIES_REFERENCE) {
        EXPECT_EQ(loader.blocks[0], loader_stream());
        EXPECT_EQ(code.blocks, code_blocks());
        EXPECT_EQ(code.image_crc, EXPECTED_IMAGE_CRC);
        EXPECT_EQ(loader.flash_check, LOADER_FLASH_CHECK);
        EXPECT_EQ(code.flash_check, CODE_FLASH_CHECK);
    }
}

TEST(PackLayout, ReferenceFirmwareDependsOnlyOnItsSeed) {
    EXPECT_EQ(fw::reference_code().bytes(), fw::reference_code().bytes());
    fw::ImageLayout other = fw::reference_code(42);
    EXPECT_NE(other.bytes(), fw::reference_code().bytes());
    std::vector<std::vector<uint8_t>> blocks = other.block_bytes();
    expect_reference_layout(fw::reference_loader(42).bytes(), blocks);
}

// 100 bytes from 0x80003 and 40 from 0x80200 in 32-byte records under a
// linear address record, given in falling address order.
std::string odd_firmware_text() {
    std::vector<fw::Record> records = {fw::Record{fw::RECORD_EXTENDED_LINEAR, 0, {0x00, 0x08}}};
    auto run = [&](uint16_t first, size_t length, uint8_t key) {
        std::vector<fw::Record> run_records;
        for (size_t off = 0; off < length; off += 32) {
            std::vector<uint8_t> data;
            for (size_t i = off; i < std::min(length, off + 32); ++i) data.push_back(uint8_t(key + i * 7));
            run_records.push_back(fw::data_record(uint16_t(first + off), data));
        }
        return run_records;
    };
    for (auto& r : run(0x0200, 40, 9)) records.push_back(r);
    for (auto& r : run(0x0003, 100, 1)) records.push_back(r);
    records.push_back(fw::end_record());
    return fw::write_hex_text(records);
}

TEST(PackLayout, NormalisesToAlignedSixteenByteRecords) {
    std::string text = odd_firmware_text();
    fw::PackedImage image = pack_text(text, fw::ImagePhase::code, "odd.hex");
    ASSERT_EQ(image.blocks.size(), 1u);
    Walk packed = walk_records(image.blocks[0]);
    Walk given = walk_records(fw::encode_records(fw::plain_records(fw::parse_hex_text(text, "odd.hex"))));
    EXPECT_EQ(packed.memory, given.memory);

    std::vector<std::pair<int, uint32_t>> shape;  // (count, linear address) of each data record
    std::vector<uint16_t> segments;
    for (const WalkedRecord& r : packed.records) {
        if (r.type == 0x00) shape.push_back({r.count, r.linear});
        if (r.type == 0x02) segments.push_back(uint16_t(image.blocks[0][r.offset + 4] << 8 | image.blocks[0][r.offset + 5]));
    }
    std::vector<std::pair<int, uint32_t>> expected = {
        {13, 0x80003}, {16, 0x80010}, {16, 0x80020}, {16, 0x80030}, {16, 0x80040}, {16, 0x80050}, {7, 0x80060},
        {16, 0x80200}, {16, 0x80210}, {8, 0x80220}};
    EXPECT_EQ(shape, expected);
    EXPECT_EQ(segments, (std::vector<uint16_t>{0x8000, 0x8020}));
}

// 3,000 bytes in blocks of at most 512: whole records, each block opening
// with its own segment record, nothing lost.
TEST(PackLayout, SplitsIntoBlocksThatEachCarryTheirAddresses) {
    fw::FirmwareContent content;
    for (uint32_t i = 0; i < 3000; ++i) content.put(0x9FF00 + i, uint8_t(i * 13));
    content.start = fw::StartAddress{0x9FF0, 0};
    fw::PackedImage image = fw::pack_image(content, fw::ImagePhase::code, "split", 512);
    ASSERT_GT(image.blocks.size(), 5u);
    std::map<uint32_t, uint8_t> pieced;
    for (const auto& block : image.blocks) {
        EXPECT_LE(block.size(), 512u);
        Walk alone = walk_records(block, 0xDEAD0);
        EXPECT_TRUE(alone.ends_exactly);
        EXPECT_EQ(alone.records.front().type, 0x02);
        pieced.insert(alone.memory.begin(), alone.memory.end());
    }
    EXPECT_EQ(pieced.size(), 3000u);
    for (auto [address, value] : pieced) EXPECT_EQ(value, content.at(address));
    Walk last = walk_records(image.blocks.back());
    EXPECT_EQ(last.records.back().type, 0x01);
    EXPECT_EQ(last.records[last.records.size() - 2].type, 0x03);
}

TEST(PackLayout, ClosingRecordsThatDoNotFitOpenABlockOfTheirOwn) {
    fw::FirmwareContent content;
    for (uint32_t i = 0; i < 42; ++i) content.put(0x80000 + i, uint8_t(i));  // 7 + 21 + 21 + 15 = 64 bytes
    content.start = fw::StartAddress{0x8000, 0};
    fw::PackedImage image = fw::pack_image(content, fw::ImagePhase::code, "full", 64);
    ASSERT_EQ(image.blocks.size(), 2u);
    EXPECT_EQ(image.blocks[0].size(), 64u);
    EXPECT_EQ(image.blocks[1], (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x02, 0x80, 0x00, 0x7C,  //
                                                     0x04, 0x00, 0x00, 0x03, 0x80, 0x00, 0x00, 0x00, 0x79,  //
                                                     0x00, 0x00, 0x00, 0x01, 0xFF}));
}

TEST(PackLayout, PackingACarriedStreamAgainChangesNothing) {
    std::string text = odd_firmware_text();
    fw::PackedImage once = pack_text(text, fw::ImagePhase::code, "odd.hex", 128);
    std::vector<uint8_t> stream = once.layout.bytes();
    fw::PackedImage twice = fw::pack_image(fw::parse_raw_stream(stream, "odd.bin"), fw::ImagePhase::code, 128);
    EXPECT_EQ(twice.blocks, once.blocks);
}

TEST(PackLayout, HexAndRawRoundTrip) {
    std::string text = fw::write_hex_text(fw::reference_code().records());
    std::vector<uint8_t> raw = fw::encode_records(fw::plain_records(fw::parse_hex_text(text, "code.hex")));
    EXPECT_EQ(raw, fw::reference_code().bytes());
    EXPECT_EQ(fw::write_hex_text(fw::plain_records(fw::parse_raw_stream(raw, "code.bin"))), text);

    // Lower-case digits and CRLF line ends read the same records.
    std::string lower = odd_firmware_text(), crlf;
    for (char c : lower) {
        if (c == '\n') crlf += '\r';
        crlf += char(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(fw::plain_records(fw::parse_hex_text(crlf, "a.hex")),
              fw::plain_records(fw::parse_hex_text(odd_firmware_text(), "b.hex")));
}

TEST(PayloadSource, DeclaresEveryBlockInItsSectionAndTheDerivedValues) {
    fw::PayloadPackage package;
    package.loader = fw::pack_image(fw::reference_loader_content(), fw::ImagePhase::loader, "l.hex");
    package.code = pack_text(odd_firmware_text(), fw::ImagePhase::code, "c.hex", 64);
    package.access_code = {1, 2, 3, 4, 5, 6, 7, 0xFE};
    std::string source = fw::write_payload_source(package);

    size_t includes = 0;
    for (size_t at = source.find("#include"); at != std::string::npos; at = source.find("#include", at + 1)) ++includes;
    EXPECT_EQ(includes, 2u);
    EXPECT_NE(source.find("#include <stddef.h>"), std::string::npos);
    EXPECT_NE(source.find("#include \"payload/image.h\""), std::string::npos);
    for (size_t n = 0; n <= package.code.blocks.size(); ++n) {
        std::string section = "__attribute__((section(\".rodata.vantor_payload." + std::to_string(n) + "\")))";
        EXPECT_NE(source.find(section), std::string::npos) << section;
    }
    auto has = [&](const std::string& line) { EXPECT_NE(source.find(line), std::string::npos) << line; };
    // The values are the directory's words, named at their offsets in it.
    for (const char* named : {"CODE_BLOCK_COUNT, \"18\"", "EXPECTED_IMAGE_CRC, \"20\"", "EXPECTED_LOADER_CRC, \"22\"",
                              "LOADER_FLASH_CHECK, \"24\"", "CODE_FLASH_CHECK, \"26\"", "LOADER_IMAGE_LENGTH, \"32\""})
        has(std::string("VANTOR_PAYLOAD_NAME(") + named + ")");
    for (size_t i = 0; i < package.code.blocks.size(); ++i)
        has("{code_block_" + std::to_string(i + 1) + ", " + std::to_string(package.code.blocks[i].size()) + "},");
    has("MODEM_ACCESS_CODE[ACCESS_CODE_LENGTH] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFE};");
    has("alignas(16) static const uint8_t code_block_1[");
}

}  // namespace
