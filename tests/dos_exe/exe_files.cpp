/*
 * Loads a built executable and its link map whole, and picks symbol values, section extents and
 * header words out of them by pattern or offset. A file that cannot be opened yields an empty
 * result, not an error.
 */
#include "exe_files.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace dos_exe {

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<uint32_t> map_symbol(const std::string& map, const std::string& name) {
    std::smatch match;
    const std::regex line("\\n\\s+0x([0-9a-fA-F]+)\\s+" + name + "\\s*\\n");
    if (!std::regex_search(map, match, line)) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16));
}

std::optional<MapSection> map_section(const std::string& map, const std::string& name) {
    std::smatch match;
    // The backslash before the name escapes its leading dot, so the name must start with one, as
    // in ".data".
    const std::regex line("\\n\\" + name + "\\s+0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)");
    if (!std::regex_search(map, match, line)) return std::nullopt;
    return MapSection{static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16)),
                      static_cast<uint32_t>(std::stoul(match[2].str(), nullptr, 16))};
}

uint16_t file_word(const std::vector<uint8_t>& bytes, size_t at) {
    // Bytes 4D 5A give 0x5A4D; at() throws when either byte lies past the end.
    return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

}  // namespace dos_exe
