// The carried images and the CRC code as compiled for DOS (g++ -m16,
// freestanding): each block in its own 16-byte aligned section of exactly
// its length, which the DOS link script gathers into segments, and no
// static constructors anywhere.
#include "payload/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct Section {
    uint32_t size = 0, alignment = 0;
};

// Section names, sizes and alignments of a 32-bit little-endian ELF object.
std::map<std::string, Section> elf32_sections(const std::string& file, std::string& problem) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return uint32_t(bytes.at(at) | bytes.at(at + 1) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::map<std::string, Section> sections;
    if (bytes.size() < 52 || std::memcmp(bytes.data(), "\x7F" "ELF", 4) != 0 || bytes[4] != 1 || bytes[5] != 1) {
        problem = file + " is not a 32-bit little-endian ELF object";
        return sections;
    }
    if (u16(18) != 3) problem = file + " is not for the i386";
    uint32_t table = u32(32), entry_size = u16(46), count = u16(48), names = u16(50);
    uint32_t names_offset = u32(table + names * entry_size + 16);
    for (uint32_t i = 0; i < count; ++i) {
        size_t header = table + size_t(i) * entry_size;
        std::string name(reinterpret_cast<const char*>(&bytes.at(names_offset + u32(header))));
        sections[name] = Section{u32(header + 20), u32(header + 32)};
    }
    return sections;
}

#ifdef VANTOR_DOS_PAYLOAD_OBJECT

void expect_no_static_constructors(const std::map<std::string, Section>& sections) {
    for (const auto& [name, section] : sections)
        for (const char* kind : {".init_array", ".ctors", ".text.startup", ".preinit_array"})
            EXPECT_EQ(name.rfind(kind, 0), std::string::npos) << name;
}

TEST(DosObject, EveryBlockSitsInItsOwnAlignedSection) {
    std::string problem;
    auto sections = elf32_sections(VANTOR_DOS_PAYLOAD_OBJECT, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    std::vector<uint16_t> lengths = {LOADER_IMAGE_LENGTH};
    for (uint16_t i = 0; i < CODE_BLOCK_COUNT; ++i) lengths.push_back(CODE_IMAGE[i].length);
    for (size_t n = 0; n < lengths.size(); ++n) {
        std::string name = ".rodata.vantor_payload." + std::to_string(n);
        ASSERT_TRUE(sections.count(name)) << name;
        EXPECT_EQ(sections[name].size, lengths[n]) << name;
        EXPECT_EQ(sections[name].alignment, 16u) << name;
    }
    EXPECT_FALSE(sections.count(".rodata.vantor_payload." + std::to_string(lengths.size())));
    expect_no_static_constructors(sections);
}

TEST(DosObject, CrcCodeNeedsNoStartUpWork) {
    std::string problem;
    auto sections = elf32_sections(VANTOR_DOS_CRC_OBJECT, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    expect_no_static_constructors(sections);
}

#else

TEST(DosObject, EveryBlockSitsInItsOwnAlignedSection) { GTEST_SKIP() << "the compiler cannot build for -m16"; }

#endif

}  // namespace
