// vantor-fw repack: a built VANTOR.EXE carrying another firmware, made
// without a compiler, and the programs it refuses.
#include "fw/firmware_directory.h"
#include "fw/fw_error.h"
#include "fw/program_repack.h"
#include "fw/record_file.h"
#include "fw/reference_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fw = vantor::fw;

namespace {

#ifdef VANTOR_TEST_EXE
constexpr const char* BUILT_EXE = VANTOR_TEST_EXE;
#else
constexpr const char* BUILT_EXE = nullptr;
#endif

std::vector<uint8_t> built_exe() { return fw::read_file_bytes(BUILT_EXE, fw::PROGRAM_FILE_LIMIT); }

uint16_t word_at(const std::vector<uint8_t>& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

// A small firmware of its own: `code_bytes` bytes at 0x80000 and 300 of
// loader at 0xC0000, each value the low byte of a multiple of its index.
fw::PayloadPackage small_package(size_t code_bytes, uint8_t step) {
    fw::FirmwareContent loader, code;
    for (uint32_t i = 0; i < 300; ++i) loader.put(0xC0000 + i, uint8_t(i * 3));
    for (uint32_t i = 0; i < code_bytes; ++i) code.put(0x80000 + i, uint8_t(i * step));
    fw::PayloadPackage package;
    package.loader = fw::pack_image(loader, fw::ImagePhase::loader, "small_loader.hex");
    package.code = fw::pack_image(code, fw::ImagePhase::code, "small_code.hex");
    return package;
}

std::string refusal(const std::vector<uint8_t>& program, const fw::PayloadPackage& package) {
    try {
        fw::repack_program(program, "VANTOR.EXE", package);
    } catch (const fw::FirmwareError& error) {
        return error.what();
    }
    return "";
}

class Repack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!BUILT_EXE) GTEST_SKIP() << "this build makes no VANTOR.EXE";
    }
};

TEST_F(Repack, TheReferenceFirmwareRepackedGivesTheBuiltProgramByteForByte) {
    fw::PayloadPackage reference;
    reference.loader = fw::pack_image(fw::reference_loader_content(), fw::ImagePhase::loader, "loader.hex");
    reference.code = fw::pack_image(fw::reference_code_content(), fw::ImagePhase::code, "code.hex");
    const std::vector<uint8_t> exe = built_exe();
    // Through another firmware and back: every byte the first repack
    // changed is put back.
    const fw::RepackedProgram other = fw::repack_program(exe, "VANTOR.EXE", small_package(5000, 7));
    EXPECT_NE(other.file.size(), exe.size());
    const fw::RepackedProgram back = fw::repack_program(other.file, "NEW.EXE", reference);
    EXPECT_TRUE(back.file == exe) << "the repacked reference program differs from the built one";
}

TEST_F(Repack, TheNewProgramCarriesTheNewFirmwareWithItsValuesAndHeaderSizes) {
    const std::vector<uint8_t> exe = built_exe();
    const fw::PayloadPackage package = small_package(70000, 13);  // two code blocks
    ASSERT_EQ(package.code.blocks.size(), 2u);
    const fw::RepackedProgram repacked = fw::repack_program(exe, "VANTOR.EXE", package);
    const std::vector<uint8_t>& out = repacked.file;
    // The MZ header's size of the file, worked out by hand: pages of 512
    // bytes, the last one partial.
    EXPECT_EQ(word_at(out, 2), out.size() % 512);
    EXPECT_EQ(word_at(out, 4), (out.size() + 511) / 512);
    // Read back as vantor-fw info reads it: the new blocks and values.
    const fw::ProgramFirmware carried = fw::read_program_firmware(out, "NEW.EXE");
    EXPECT_EQ(carried.loader.blocks, package.loader.blocks);
    EXPECT_EQ(carried.code.blocks, package.code.blocks);
    EXPECT_EQ(carried.code.image_crc, package.code.image_crc);
    EXPECT_EQ(carried.code.flash_check, package.code.flash_check);
    EXPECT_EQ(carried.loader.flash_check, package.loader.flash_check);
    // The new blocks lead up to the program's segment, which the header's
    // CS and SS name; that segment is the program as it was, but for the
    // directory and the table, and so is the header but for its size
    // words and CS and SS.
    size_t blocks_bytes = (package.loader.blocks[0].size() + 15) / 16 * 16;
    for (const auto& block : package.code.blocks) blocks_bytes += (block.size() + 15) / 16 * 16;
    const size_t old_start = 32 + word_at(exe, 0x16) * 16u, new_start = 32 + word_at(out, 0x16) * 16u;
    EXPECT_EQ(new_start, 32 + blocks_bytes);
    EXPECT_EQ(word_at(out, 0x0E), word_at(out, 0x16)) << "SS = CS";
    ASSERT_EQ(out.size() - new_start, exe.size() - old_start);
    for (size_t i = 0; i < 32; ++i) {
        if ((i >= 2 && i < 6) || i == 0x0E || i == 0x0F || i == 0x16 || i == 0x17) continue;
        ASSERT_EQ(out[i], exe[i]) << "byte " << i << " of the header changed";
    }
    const fw::ProgramFirmware old = fw::read_program_firmware(exe, "VANTOR.EXE");
    const size_t table_end = old.directory_at + old.directory_bytes + 8 * (1 + old.table_room);
    for (size_t i = old_start; i < exe.size(); ++i) {
        if (i >= old.directory_at && i < table_end) continue;
        ASSERT_EQ(out[i - old_start + new_start], exe[i]) << "byte " << i << " of the program changed";
    }
    EXPECT_EQ(repacked.load_bytes, 256 + out.size() - 32 + word_at(out, 0x0A) * 16u);
}

TEST_F(Repack, AProgramItDoesNotRecogniseIsRefusedSayingWhy) {
    const std::vector<uint8_t> exe = built_exe();
    const fw::PayloadPackage package = small_package(3000, 7);
    const fw::ProgramFirmware carried = fw::read_program_firmware(exe, "VANTOR.EXE");
    const size_t directory = carried.directory_at;
    const size_t table = directory + carried.directory_bytes;

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        std::string refusal;
    };
    auto fix_size = [](std::vector<uint8_t>& p) {
        p[2] = uint8_t(p.size() % 512), p[3] = uint8_t((p.size() % 512) >> 8);
        p[4] = uint8_t((p.size() + 511) / 512), p[5] = uint8_t(((p.size() + 511) / 512) >> 8);
    };
    const std::vector<Case> cases = {
        {"no MZ header", [](std::vector<uint8_t>& p) { p[0] = 'X'; }, "is not a DOS program"},
        {"cut short", [](std::vector<uint8_t>& p) { p.resize(p.size() - 16); }, "(cut short, grown or damaged)"},
        {"relocations", [](std::vector<uint8_t>& p) { p[6] = 1; }, "lists relocations"},
        {"no directory", [&](std::vector<uint8_t>& p) { p[directory] ^= 0xFF; }, "carries no firmware"},
        {"another version", [&](std::vector<uint8_t>& p) { p[directory + 16] = 1; }, "of format 1"},
        {"damaged directory", [&](std::vector<uint8_t>& p) { p[directory + 20] ^= 0x40; }, "directory is damaged"},
        {"damaged block", [&](std::vector<uint8_t>& p) { p[carried.block_at[3] + 100] ^= 0x01; },
         "code block 3 named in the firmware directory is not in the file"},
        {"table not the program's", [&](std::vector<uint8_t>& p) { p[table + 8 + 6] = 1; },
         "the block table after its firmware directory does not point at code block 1"},
        {"something between the blocks and the program",
         [&](std::vector<uint8_t>& p) {
             const size_t program_start = 32 + word_at(p, 0x16) * 16u;
             p.insert(p.begin() + long(program_start), 16, 0);
             ++p[0x0E], ++p[0x16];
             fix_size(p);
         },
         "something lies between its last firmware block and the program's segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> program = exe;
        c.change(program);
        const std::string said = refusal(program, package);
        EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
        EXPECT_EQ(said.rfind("VANTOR.EXE: ", 0), 0u) << said;
    }
}

TEST_F(Repack, AFirmwareLargerThanDosLeavesIsWarnedAbout) {
    // The whole flash as code: over 700 KiB of records.
    fw::FirmwareContent code, loader;
    for (uint32_t a = 0x80000; a < 0x100000; ++a) code.put(a, uint8_t(a * 5));
    for (uint32_t i = 0; i < 300; ++i) loader.put(0xC0000 + i, uint8_t(i));
    fw::PayloadPackage package;
    package.loader = fw::pack_image(loader, fw::ImagePhase::loader, "l.hex");
    package.code = fw::pack_image(code, fw::ImagePhase::code, "c.hex");
    const fw::RepackedProgram big = fw::repack_program(built_exe(), "VANTOR.EXE", package);
    ASSERT_TRUE(fw::repacked_memory_warning(big).has_value());
    EXPECT_NE(fw::repacked_memory_warning(big)->find("more than the 632.00 KiB"), std::string::npos);
    EXPECT_FALSE(fw::repacked_memory_warning(fw::repack_program(built_exe(), "VANTOR.EXE", small_package(3000, 7))));
}

}  // namespace
