// What pack refuses, each with a message that names the file, the line (or
// byte offset) and the fault.
#include "fw/access_code.h"
#include "fw/fw_error.h"
#include "fw/payload_package.h"
#include "fw/record_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw = vantor::fw;

namespace {

std::string hex_of(std::vector<fw::Record> records) { return fw::write_hex_text(records); }

std::vector<uint8_t> sixteen(uint8_t first = 0) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 16; ++i) bytes.push_back(uint8_t(first + i));
    return bytes;
}

// A small valid code firmware: two data records at 0x80000.
std::vector<fw::Record> good_records() {
    return {fw::segment_record(0x8000), fw::data_record(0x0000, sixteen()), fw::data_record(0x0010, sixteen(16)),
            fw::start_segment_record(0x8000, 0), fw::end_record()};
}

// Replaces line `line` (from 1) of HEX text.
std::string with_line(std::string text, int line, const std::string& replacement) {
    size_t begin = 0;
    for (int i = 1; i < line; ++i) begin = text.find('\n', begin) + 1;
    size_t end = text.find('\n', begin);
    return text.replace(begin, end - begin, replacement);
}

std::string message_of(const std::string& text, fw::ImagePhase phase = fw::ImagePhase::code) {
    try {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        fw::pack_image(fw::parse_record_bytes(bytes, "bad.hex"), phase);
    } catch (const fw::FirmwareError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(PackRefusal, GoodFixtureIsAccepted) { EXPECT_EQ(message_of(hex_of(good_records())), "(accepted)"); }

TEST(PackRefusal, EachFaultWithItsMessage) {
    const std::string good = hex_of(good_records());
    std::vector<uint8_t> big(255, 0xAA);
    // A loader of 4,400 data records of 16 bytes: more than a 16-bit block.
    std::vector<fw::Record> huge_loader = {fw::segment_record(0xC000)};
    for (uint32_t a = 0; a < 0x10000; a += 16) huge_loader.push_back(fw::data_record(uint16_t(a), sixteen()));
    huge_loader.push_back(fw::segment_record(0xD000));
    for (uint32_t a = 0; a < 0x1000; a += 16) huge_loader.push_back(fw::data_record(uint16_t(a), sixteen()));
    huge_loader.push_back(fw::end_record());

    struct Case {
        const char* fault;
        std::string text;
        std::string message;
        fw::ImagePhase phase = fw::ImagePhase::code;
    };
    const Case cases[] = {
        {"no colon", with_line(good, 2, "10000000000102030405060708090A0B0C0D0E0F78"),
         "bad.hex:2: a record starts with ':', this line with '1'"},
        {"not a hex digit", with_line(good, 2, ":100000000G0102030405060708090A0B0C0D0E0F78"),
         "bad.hex:2: 'G' is not a hex digit (column 11)"},
        {"odd digit count", with_line(good, 3, ":1000100"), "bad.hex:3: odd number of hex digits"},
        {"too short", with_line(good, 3, ":0000"), "bad.hex:3: record too short (2 bytes, at least 5 needed)"},
        {"count does not match", with_line(good, 2, ":10000000000102030405060708090A0B0C0D0E78"),
         "bad.hex:2: record has 20 bytes, its count 0x10 asks for 21"},
        {"wrong checksum", with_line(good, 2, ":10000000000102030405060708090A0B0C0D0E0F77"),
         "bad.hex:2: wrong record checksum 0x77, the bytes give 0x78"},
        {"unknown record type", with_line(good, 4, ":040000068000000076"), "bad.hex:4: unknown record type 0x06"},
        {"type 02 of the wrong size", with_line(good, 1, ":01000002807D"),
         "bad.hex:1: a type 02 record (extended segment address) holds 2 data bytes, this one holds 1"},
        {"start linear address", with_line(good, 4, ":0400000500080000EF"),
         "bad.hex:4: start linear address record (type 05)"},
        {"overlapping records",
         hex_of({fw::segment_record(0x8000), fw::data_record(0x0000, sixteen()), fw::data_record(0x0008, sixteen()),
                 fw::end_record()}),
         "bad.hex:3: address 0x80008 is given twice (also at bad.hex:2)"},
        {"repeated record",
         hex_of({fw::segment_record(0x8000), fw::data_record(0x0000, sixteen()), fw::segment_record(0x7FFF),
                 fw::data_record(0x0010, sixteen()), fw::end_record()}),
         "bad.hex:4: address 0x80000 is given twice (also at bad.hex:2)"},
        {"below the flash", hex_of({fw::segment_record(0x7FFF), fw::data_record(0x0000, sixteen()), fw::end_record()}),
         "bad.hex:2: data at 0x7FFF0 lies outside the modem's flash (0x80000 to 0xFFFFF)"},
        {"above the flash", hex_of({fw::segment_record(0xFFFF), fw::data_record(0x0008, sixteen()), fw::end_record()}),
         "bad.hex:2: data at 0x100000 lies outside the modem's flash (0x80000 to 0xFFFFF)"},
        {"above the flash by linear address",
         hex_of({fw::Record{fw::RECORD_EXTENDED_LINEAR, 0, {0x00, 0x10}}, fw::data_record(0, sixteen()),
                 fw::end_record()}),
         "bad.hex:2: data at 0x100000 lies outside the modem's flash"},
        {"no base address: below the flash", hex_of({fw::data_record(0x0000, sixteen()), fw::end_record()}),
         "bad.hex:1: data at 0x00000 lies outside the modem's flash"},
        {"past the end of a segment",
         hex_of({fw::segment_record(0x8000), fw::data_record(0xFFF8, sixteen()), fw::end_record()}),
         "bad.hex:2: record at offset 0xFFF8 with 16 bytes runs past the end of its 64 KiB segment"},
        {"missing end record", good.substr(0, good.rfind(":00000001FF")),
         "bad.hex: missing end-of-file record (type 01) after bad.hex:4"},
        {"record after the end", good + ":00000001FF\n", "bad.hex:6: record after the end-of-file record (bad.hex:5)"},
        {"second start address",
         hex_of({fw::segment_record(0x8000), fw::data_record(0, big), fw::start_segment_record(0x8000, 0),
                 fw::start_segment_record(0x8000, 0x10), fw::end_record()}),
         "bad.hex:4: second start address record (the first is at bad.hex:3)"},
        {"no data", hex_of({fw::segment_record(0x8000), fw::end_record()}),
         "bad.hex: no data records: nothing to write into the flash"},
        {"empty file", "", "bad.hex: the file is empty"},
        {"loader beyond one block", hex_of(huge_loader),
         "bad.hex: the loader image takes 91,411 bytes as records; it is carried as one block, which holds at most "
         "65,535",
         fw::ImagePhase::loader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string message = message_of(c.text, c.phase);
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    }
}

TEST(PackRefusal, RawStreamFaultsNameTheByteOffset) {
    std::vector<uint8_t> good = fw::encode_records(good_records());
    auto message = [](std::vector<uint8_t> bytes) -> std::string {
        try {
            fw::pack_image(fw::parse_record_bytes(bytes, "bad.bin"), fw::ImagePhase::code);
        } catch (const fw::FirmwareError& error) {
            return error.what();
        }
        return "(accepted)";
    };
    EXPECT_EQ(message(good), "(accepted)");

    auto wrong_checksum = good;
    wrong_checksum[7 + 20] ^= 1;  // checksum of the first data record
    EXPECT_EQ(message(wrong_checksum), "bad.bin: record at byte 0x000007: wrong record checksum 0x79, the bytes give 0x78");

    auto cut = std::vector<uint8_t>(good.begin(), good.begin() + 7 + 10);
    EXPECT_EQ(message(cut), "bad.bin: record at byte 0x000007: record of 21 bytes runs past the end of the file (10 "
                            "bytes left)");

    auto trailing = good;
    trailing.push_back(0x00);
    EXPECT_EQ(message(trailing), "bad.bin: record at byte 0x00003F: 1 byte after the end-of-file record (bad.bin: "
                                 "record at byte 0x00003A)");
}

TEST(AccessCode, AcceptedForms) {
    const fw::AccessCode code = {0x05, 0x4B, 0x03, 0x52, 0x71, 0x44, 0x0B, 0x0E};
    for (const char* text : {"05 4B 03 52 71 44 0B 0E", "0x05,0x4b,0x03,0x52,0x71,0x44,0x0b,0x0e", "054B035271440B0E",
                             "05:4B:03:52:71:44:0B:0E", "5 4b 3 52 71 44 b e"})
        EXPECT_EQ(fw::parse_access_code(text), code) << text;
    EXPECT_EQ(fw::access_code_text(code), "05 4B 03 52 71 44 0B 0E");
}

TEST(AccessCode, RefusedForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"05 4B 03 52 71 44 0B", "7 bytes instead of 8"},
        {"05 4B 03 52 71 44 0B 0E 00", "9 bytes instead of 8"},
        {"05 4B 03 52 71 44 0B 0G", "'G' is not a hex digit"},
        {"054B035", "'054B035' is no whole bytes"},
        {"", "0 bytes instead of 8"},
    };
    for (auto [text, why] : cases) {
        try {
            fw::parse_access_code(text);
            ADD_FAILURE() << text << " accepted";
        } catch (const fw::FirmwareError& error) {
            EXPECT_NE(std::string(error.what()).find(why), std::string::npos) << error.what();
        }
    }
}

}  // namespace
