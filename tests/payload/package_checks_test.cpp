// What only a loader and code pair shows (the two given the wrong way
// round, room in conventional memory), and reading the firmware back out of
// a built program through its firmware directory.
#include "fw/crc16.h"
#include "fw/firmware_directory.h"
#include "fw/fw_error.h"
#include "fw/image_roles.h"
#include "fw/payload_package.h"
#include "fw/payload_source.h"
#include "fw/record_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include <string>
#include <vector>

namespace fw = vantor::fw;

namespace {

// Content of `bytes` data bytes from linear address `first`.
fw::FirmwareContent content_at(uint32_t first, uint32_t bytes, uint8_t start_value) {
    fw::FirmwareContent content;
    for (uint32_t i = 0; i < bytes; ++i) content.put(first + i, uint8_t(start_value + i * 13));
    return content;
}

fw::PackedImage image_at(uint32_t first, uint32_t bytes, fw::ImagePhase phase, const std::string& name,
                         uint32_t block_length = fw::CODE_BLOCK_LENGTH_DEFAULT) {
    return fw::pack_image(content_at(first, bytes, 0x5A), phase, name, block_length);
}

std::string role_problem(uint32_t loader_first, uint32_t code_first) {
    try {
        fw::check_image_roles(image_at(loader_first, 64, fw::ImagePhase::loader, "l.hex"),
                              image_at(code_first, 64, fw::ImagePhase::code, "c.hex"));
    } catch (const fw::FirmwareError& error) {
        return error.what();
    }
    return "";
}

TEST(PackagePair, ALoaderAndCodeGivenTheWrongWayRoundAreRefused) {
    // Only a loader in the lower region with a code image outside it is
    // certainly swapped; the last byte of the lower region counts as in it.
    EXPECT_EQ(role_problem(0xC0000, 0x80000), "");
    EXPECT_EQ(role_problem(0xC0000, 0xBFFC0), "");
    EXPECT_EQ(role_problem(0x90000, 0x80000), "");
    EXPECT_EQ(role_problem(0xC0000, 0xC8000), "");
    const std::string swapped = role_problem(0x80000, 0xC0000);
    EXPECT_NE(swapped.find("wrong way round"), std::string::npos) << swapped;
    EXPECT_NE(swapped.find("l.hex"), std::string::npos) << swapped;
    EXPECT_NE(swapped.find("c.hex"), std::string::npos) << swapped;
    EXPECT_NE(role_problem(0xBFFC1, 0xC0000), "");
}

TEST(PackagePair, ConventionalMemoryNeededIsPspProgramSegmentAndParagraphBlocks) {
    fw::PayloadPackage package;
    package.loader = image_at(0xC0000, 100, fw::ImagePhase::loader, "l.hex");
    package.code = image_at(0x80000, 1000, fw::ImagePhase::code, "c.hex", 512);
    size_t block_bytes = 0;
    for (const auto& block : package.code.blocks) block_bytes += (block.size() + 15) / 16 * 16;
    EXPECT_EQ(fw::dos_load_bytes(package),
              256 + 65536 + (package.loader.blocks[0].size() + 15) / 16 * 16 + block_bytes);
    EXPECT_FALSE(fw::dos_memory_warning(package));
}

TEST(PackagePair, AFirmwareTooBigForDosIsWarnedAbout) {
    // 632 KiB free: 647,168 bytes.  The reference-sized package fits; a
    // code image over the whole 512 KiB flash does not.
    fw::PayloadPackage fits, too_big;
    fits.loader = too_big.loader = image_at(0xC0000, 7093, fw::ImagePhase::loader, "l.hex");
    fits.code = image_at(0x80000, 294336, fw::ImagePhase::code, "c.hex");
    too_big.code = image_at(0x80000, 0x80000, fw::ImagePhase::code, "c.hex");
    EXPECT_FALSE(fw::dos_memory_warning(fits));
    auto warning = fw::dos_memory_warning(too_big);
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("632.00 KiB"), std::string::npos) << *warning;
    EXPECT_NE(warning->find("conventional memory"), std::string::npos) << *warning;
}

// A stand-in for a built program: other bytes, the directory, and the
// blocks at 16-byte boundaries in an order of their own.
struct BuiltProgram {
    fw::PayloadPackage package;
    std::vector<uint8_t> file;
    std::vector<size_t> block_at;  // loader, then code blocks
};

BuiltProgram built_program() {
    BuiltProgram program;
    program.package.loader = image_at(0xC0000, 200, fw::ImagePhase::loader, "l.hex");
    program.package.code = image_at(0x80000, 1500, fw::ImagePhase::code, "c.hex", 512);
    std::vector<std::vector<uint8_t>> blocks = {program.package.loader.blocks[0]};
    for (const auto& block : program.package.code.blocks) blocks.push_back(block);
    program.file.assign(100, 0x90);
    std::vector<uint8_t> directory = fw::firmware_directory_bytes(program.package);
    program.file.insert(program.file.end(), directory.begin(), directory.end());
    program.block_at.assign(blocks.size(), 0);
    for (size_t k = blocks.size(); k-- > 0;) {  // the last block first
        program.file.resize((program.file.size() + 31) / 16 * 16, 0);
        program.block_at[k] = program.file.size();
        program.file.insert(program.file.end(), blocks[k].begin(), blocks[k].end());
    }
    return program;
}

TEST(ProgramFirmware, IsFoundThroughItsDirectoryAndItsValuesWorkedOutAgain) {
    BuiltProgram program = built_program();
    ASSERT_GT(program.package.code.blocks.size(), 2u);
    fw::ProgramFirmware firmware = fw::read_program_firmware(program.file, "prog");
    EXPECT_EQ(firmware.loader.blocks, program.package.loader.blocks);
    EXPECT_EQ(firmware.code.blocks, program.package.code.blocks);
    EXPECT_EQ(firmware.code.image_crc, program.package.code.image_crc);
    EXPECT_EQ(firmware.loader.image_crc, program.package.loader.image_crc);
    EXPECT_EQ(firmware.loader.flash_check, program.package.loader.flash_check);
    EXPECT_EQ(firmware.code.flash_check, program.package.code.flash_check);
    EXPECT_EQ(firmware.code.layout.blocks.size(), program.package.code.blocks.size());
}

std::string read_problem(const std::vector<uint8_t>& file) {
    try {
        fw::read_program_firmware(file, "prog");
    } catch (const fw::FirmwareError& error) {
        return error.what();
    }
    return "";
}

TEST(ProgramFirmware, AFileWithoutOrWithDamagedFirmwareIsRefusedSayingSo) {
    BuiltProgram program = built_program();
    EXPECT_NE(read_problem(std::vector<uint8_t>(4096, 0x02)).find("carries no firmware"), std::string::npos);

    std::vector<uint8_t> damaged_block = program.file;
    damaged_block[program.block_at[2] + 30] ^= 0x01;
    EXPECT_NE(read_problem(damaged_block).find("code block 2"), std::string::npos) << read_problem(damaged_block);

    std::vector<uint8_t> damaged_directory = program.file;
    damaged_directory[100 + 20] ^= 0x01;  // EXPECTED_IMAGE_CRC, under the directory's own CRC
    EXPECT_NE(read_problem(damaged_directory).find("firmware directory is damaged"), std::string::npos)
        << read_problem(damaged_directory);

    std::vector<uint8_t> older = program.file;
    older[100 + 16] = 1;  // the format before the block table followed the directory
    EXPECT_NE(read_problem(older).find("of format 1, and this vantor-fw reads format 2"), std::string::npos)
        << read_problem(older);
}

// A directory written here byte by byte: `entries` (length, CRC) for the
// loader and the code blocks, its own CRC by the bit-serial CRC.
std::vector<uint8_t> directory_of(const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
    std::vector<uint8_t> out(fw::FIRMWARE_DIRECTORY_MAGIC, fw::FIRMWARE_DIRECTORY_MAGIC + 16);
    auto word = [&out](size_t value) {
        out.push_back(uint8_t(value & 0xFF));
        out.push_back(uint8_t(value >> 8 & 0xFF));
    };
    out.push_back(fw::FIRMWARE_DIRECTORY_VERSION);
    out.push_back(0);
    word(entries.size() - 1);                 // code blocks
    for (int i = 0; i < 4; ++i) word(0);      // CRCs and check values
    word(entries.size() - 1);                 // table room
    word(0);
    for (const auto& [length, crc] : entries) {
        word(length);
        word(crc);
    }
    word(fw::crc16(out));
    out.resize((out.size() + 15) / 16 * 16, 0);
    return out;
}

// The bytes at the very end of a mapping followed by a page nothing may
// read, so a read past the file's end faults at once.
struct GuardedFile {
    explicit GuardedFile(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes.size() + page - 1) / page * page + page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + size_ - page, page, PROT_NONE);
        data_ = base_ + size_ - page - bytes.size();
        std::copy(bytes.begin(), bytes.end(), data_);
        length_ = bytes.size();
    }
    ~GuardedFile() { munmap(base_, size_); }
    std::span<const uint8_t> span() const { return {data_, length_}; }

    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0, length_ = 0;
};

TEST(ProgramFirmware, CraftedDirectoriesAreRefusedWithoutReadingPastTheFileOrSearchingForEver) {
    for (uint16_t length = 0; length < 4; ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> file = directory_of({{length, 0xFFFF}, {length, 0xFFFF}});
        ASSERT_EQ(file.size() % 16, 0u);
        GuardedFile guarded(file);
        try {
            fw::read_program_firmware(guarded.span(), "crafted");
            ADD_FAILURE() << "taken";
        } catch (const fw::FirmwareError& refusal) {
            EXPECT_NE(std::string(refusal.what()).find("the loader image named in the firmware directory is not in the file"),
                      std::string::npos)
                << refusal.what();
        }
    }
    {
        SCOPED_TRACE("every entry names one block at the end of a file of block starts");
        // 64 KiB of aligned record starts, then the one block all 4,096
        // entries name: a search from the start for each would read the
        // file 4,096 times over.
        std::vector<uint8_t> block(4096, 0x5A);
        block[0] = 0x02, block[1] = 0, block[2] = 0, block[3] = 0x02;
        const uint16_t crc = fw::crc16(block);
        std::vector<uint8_t> file = directory_of(std::vector<std::pair<uint16_t, uint16_t>>(4096, {4096, crc}));
        for (int i = 0; i < 4096 * 4; ++i) file.insert(file.end(), {0x02, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        file.insert(file.end(), block.begin(), block.end());
        EXPECT_NE(read_problem(file).find("not found within a search of"), std::string::npos) << read_problem(file);
    }
}

TEST(ProgramFirmware, TheGeneratedSourceCarriesTheDirectory) {
    BuiltProgram program = built_program();
    const std::string source = fw::write_payload_source(program.package);
    std::vector<uint8_t> directory = fw::firmware_directory_bytes(program.package);
    EXPECT_NE(source.find("    uint8_t directory[" + std::to_string(directory.size()) + "];\n"), std::string::npos);
    EXPECT_NE(source.find("const struct VantorFirmwareTable VANTOR_FIRMWARE_TABLE = {"), std::string::npos);
    EXPECT_NE(source.find(" 0x7F, 0x56, 0x41, 0x4E, 0x54, 0x4F, 0x52,"), std::string::npos);  // "\x7FVANTOR"
}

}  // namespace
