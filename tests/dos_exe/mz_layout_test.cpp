// VANTOR.EXE holds the program, its data and the firmware, and no more:
// bss and the stack are not stored but asked of DOS through the header's
// minimum allocation, and the header's sizes are the file's.
#include <gtest/gtest.h>

#include "exe_files.h"
#include "payload/image.h"

namespace {

using dos_exe::file_word;

uint32_t paragraphs(uint32_t bytes) { return (bytes + 15) / 16; }

TEST(MzLayout, FileIsProgramDataAndFirmwareWithBssAndStackAllocatedBeyondIt) {
    const std::vector<uint8_t> exe = dos_exe::read_bytes(VANTOR_EXE);
    const std::string map = dos_exe::read_text(VANTOR_EXE ".map");
    ASSERT_GE(exe.size(), 32u);
    ASSERT_EQ(file_word(exe, 0), 0x5A4D);

    // The firmware: each block on its own paragraph.
    uint32_t firmware = paragraphs(LOADER_IMAGE_LENGTH) * 16;
    for (uint16_t i = 0; i < CODE_BLOCK_COUNT; ++i) firmware += paragraphs(CODE_IMAGE[i].length) * 16;
    // Code, read-only data and data from offset 0 of the program's segment;
    // bss and the stack after them.
    std::optional<dos_exe::MapSection> data = dos_exe::map_section(map, ".data");
    std::optional<dos_exe::MapSection> bss = dos_exe::map_section(map, ".bss");
    std::optional<dos_exe::MapSection> stack = dos_exe::map_section(map, ".stack");
    ASSERT_TRUE(data && bss && stack) << map.substr(0, 2000);
    ASSERT_GT(bss->size, 0u);
    ASSERT_GE(stack->size, 4096u);
    ASSERT_GE(bss->address, data->end());
    const uint32_t stored_program = paragraphs(data->end()) * 16;

    const uint32_t header = file_word(exe, 8) * 16u;
    const uint32_t by_header = (file_word(exe, 4) - 1u) * 512u + (file_word(exe, 2) ? file_word(exe, 2) : 512u);
    EXPECT_EQ(by_header, exe.size()) << "the header's size is the file's";
    EXPECT_EQ(exe.size(), header + firmware + stored_program)
        << "the file: header, firmware, then code and data, and nothing more";

    const uint32_t program_start = file_word(exe, 0x16) * 16u;  // CS, from the load segment
    EXPECT_EQ(program_start, firmware);
    EXPECT_EQ(file_word(exe, 0x0E), file_word(exe, 0x16)) << "SS = CS";
    const uint32_t memory = exe.size() - header + file_word(exe, 0x0A) * 16u;
    EXPECT_GE(memory, program_start + stack->end())
        << "the minimum allocation covers bss and the stack";
    EXPECT_LE(program_start + file_word(exe, 0x10), memory) << "the initial stack lies in the allocation";
}

}  // namespace
