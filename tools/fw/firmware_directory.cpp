#include "fw/firmware_directory.h"

#include "fw/crc16.h"
#include "fw/fw_error.h"
#include "fw/text_format.h"

#include <algorithm>
#include <cstring>

namespace vantor::fw {

namespace {

constexpr size_t MAGIC_BYTES = 16;
constexpr size_t HEADER_BYTES = 28;
constexpr size_t BLOCK_ENTRY_BYTES = 4;
constexpr size_t STORAGE_ALIGNMENT = 16;

void put_word(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

uint16_t get_word(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

struct BlockEntry {
    uint16_t length = 0, crc = 0;
};

struct Directory {
    uint16_t image_crc = 0, loader_crc = 0, loader_flash_check = 0, code_flash_check = 0;
    std::vector<BlockEntry> blocks;  // the loader, then the code blocks
};

// The directory at `at`, if one starts there whole and intact.
bool parse_directory(std::span<const uint8_t> file, size_t at, Directory& directory) {
    if (file.size() - at < HEADER_BYTES + 2) return false;
    std::span<const uint8_t> bytes = file.subspan(at);
    if (bytes[16] != FIRMWARE_DIRECTORY_VERSION || bytes[17] != 0) return false;
    size_t code_blocks = get_word(bytes, 18);
    size_t total = HEADER_BYTES + (code_blocks + 1) * BLOCK_ENTRY_BYTES + 2;
    if (code_blocks == 0 || bytes.size() < total) return false;
    if (crc16(bytes.first(total - 2)) != get_word(bytes, total - 2)) return false;
    directory.image_crc = get_word(bytes, 20);
    directory.loader_crc = get_word(bytes, 22);
    directory.loader_flash_check = get_word(bytes, 24);
    directory.code_flash_check = get_word(bytes, 26);
    directory.blocks.clear();
    for (size_t i = 0; i <= code_blocks; ++i)
        directory.blocks.push_back({get_word(bytes, HEADER_BYTES + i * 4), get_word(bytes, HEADER_BYTES + i * 4 + 2)});
    return true;
}

Directory find_directory(std::span<const uint8_t> file, const std::string& name) {
    const uint8_t* magic = reinterpret_cast<const uint8_t*>(FIRMWARE_DIRECTORY_MAGIC);
    auto at = file.begin();
    Directory directory;
    for (;;) {
        at = std::search(at, file.end(), magic, magic + MAGIC_BYTES);
        if (at == file.end()) throw FirmwareError(name + ": carries no firmware (no VANTOR firmware directory found)");
        if (parse_directory(file, size_t(at - file.begin()), directory)) return directory;
        ++at;
    }
}

// Where the stored block with this length and CRC begins: a 16-byte aligned
// offset that opens with an extended segment address record.
size_t find_block(std::span<const uint8_t> file, const BlockEntry& entry) {
    for (size_t at = 0; at + entry.length <= file.size(); at += STORAGE_ALIGNMENT) {
        if (file[at] != 0x02 || file[at + 1] != 0 || file[at + 2] != 0 || file[at + 3] != RECORD_EXTENDED_SEGMENT)
            continue;
        if (crc16(file.subspan(at, entry.length)) == entry.crc) return at;
    }
    return SIZE_MAX;
}

// An image from its stored blocks, packed as vantor-fw pack packs one, with
// every value computed from the bytes found.
PackedImage image_from_blocks(std::vector<std::vector<uint8_t>> blocks, ImagePhase phase, const std::string& name) {
    PackedImage image;
    image.phase = phase;
    image.source = name;
    std::vector<uint8_t> stream;
    std::vector<size_t> block_ends;
    for (const auto& block : blocks) {
        stream.insert(stream.end(), block.begin(), block.end());
        block_ends.push_back(stream.size());
    }
    // The records of the whole stream, then each block's share of them:
    // every block holds whole records.
    RecordFile file = parse_raw_stream(stream, name);
    size_t block = 0;
    image.layout.blocks.emplace_back();
    for (const SourcedRecord& sourced : file.records) {
        if (sourced.position >= block_ends[block]) {
            if (sourced.position != block_ends[block])
                throw FirmwareError(name + ": a record of the carried firmware runs across the end of its block");
            ++block;
            image.layout.blocks.emplace_back();
        }
        image.layout.blocks.back().push_back(sourced.record);
    }
    image.content = firmware_from_records(file);
    image.blocks = std::move(blocks);
    uint16_t crc = CRC16_START;
    for (const auto& block : image.blocks) crc = crc16(block, crc);
    image.image_crc = crc;
    image.flash_check = flash_check_value(image.layout.records(), phase);
    return image;
}

void expect_equal(const std::string& name, const char* what, uint16_t directory, uint16_t computed) {
    if (directory != computed)
        throw FirmwareError(name + ": the carried firmware does not agree with its directory: " + what + " is " +
                            hex(directory, 4) + " there but " + hex(computed, 4) + " from the images' bytes");
}

}  // namespace

std::vector<uint8_t> firmware_directory_bytes(const PayloadPackage& package) {
    std::vector<uint8_t> out(FIRMWARE_DIRECTORY_MAGIC, FIRMWARE_DIRECTORY_MAGIC + MAGIC_BYTES);
    out.push_back(FIRMWARE_DIRECTORY_VERSION);
    out.push_back(0);
    put_word(out, uint16_t(package.code.blocks.size()));
    put_word(out, package.code.image_crc);
    put_word(out, package.loader.image_crc);
    put_word(out, package.loader.flash_check);
    put_word(out, package.code.flash_check);
    auto put_block = [&out](const std::vector<uint8_t>& block) {
        put_word(out, uint16_t(block.size()));
        put_word(out, crc16(block));
    };
    put_block(package.loader.blocks.at(0));
    for (const auto& block : package.code.blocks) put_block(block);
    put_word(out, crc16(out));
    return out;
}

ProgramFirmware read_program_firmware(std::span<const uint8_t> file, const std::string& name) {
    Directory directory = find_directory(file, name);
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < directory.blocks.size(); ++i) {
        size_t at = find_block(file, directory.blocks[i]);
        if (at == SIZE_MAX)
            throw FirmwareError(name + ": " + (i == 0 ? std::string("the loader image") : "code block " + std::to_string(i)) +
                                " named in the firmware directory is not in the file, or is damaged");
        blocks.emplace_back(file.begin() + at, file.begin() + at + directory.blocks[i].length);
    }
    ProgramFirmware firmware;
    firmware.loader = image_from_blocks({blocks.front()}, ImagePhase::loader, name);
    firmware.code = image_from_blocks({blocks.begin() + 1, blocks.end()}, ImagePhase::code, name);
    expect_equal(name, "EXPECTED_IMAGE_CRC", directory.image_crc, firmware.code.image_crc);
    expect_equal(name, "EXPECTED_LOADER_CRC", directory.loader_crc, firmware.loader.image_crc);
    expect_equal(name, "LOADER_FLASH_CHECK", directory.loader_flash_check, firmware.loader.flash_check);
    expect_equal(name, "CODE_FLASH_CHECK", directory.code_flash_check, firmware.code.flash_check);
    return firmware;
}

ProgramFirmware read_program_firmware(const std::string& path) {
    return read_program_firmware(read_file_bytes(path, PROGRAM_FILE_LIMIT), path);
}

}  // namespace vantor::fw
