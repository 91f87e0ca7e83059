// VANTOR.EXE and its link map as the DOS build wrote them.
#ifndef VANTOR_TESTS_DOS_EXE_EXE_FILES_H
#define VANTOR_TESTS_DOS_EXE_EXE_FILES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dos_exe {

std::vector<uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);

// A symbol's value as the map lists it ("0x... name" on a line of its own).
std::optional<uint32_t> map_symbol(const std::string& map, const std::string& name);
// An output section's address and size (".name 0xADDRESS 0xSIZE").
struct MapSection {
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t end() const { return address + size; }
};
std::optional<MapSection> map_section(const std::string& map, const std::string& name);

// A little-endian word of the file.
uint16_t file_word(const std::vector<uint8_t>& bytes, size_t at);

}  // namespace dos_exe

#endif
