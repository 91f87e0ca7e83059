#include "fw/firmware_directory.h"

#include "fw/crc16.h"
#include "fw/fw_error.h"
#include "fw/text_format.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace vantor::fw {

namespace {

constexpr size_t MAGIC_BYTES = 16;
constexpr size_t HEADER_BYTES = 32;
constexpr size_t BLOCK_ENTRY_BYTES = 4;
constexpr size_t STORAGE_ALIGNMENT = 16;
constexpr size_t TABLE_ROOM_AT = 28;
// The directory formats earlier or later builds could have written; a byte
// outside them after the magic is no directory at all.
constexpr uint8_t PLAUSIBLE_VERSIONS = 15;

void put_word(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

uint16_t get_word(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

size_t padded(size_t bytes) { return (bytes + STORAGE_ALIGNMENT - 1) / STORAGE_ALIGNMENT * STORAGE_ALIGNMENT; }

struct BlockEntry {
    uint16_t length = 0, crc = 0;
};

struct Directory {
    size_t at = 0, bytes = 0, table_room = 0;
    uint16_t image_crc = 0, loader_crc = 0, loader_flash_check = 0, code_flash_check = 0;
    std::vector<BlockEntry> blocks;  // the loader, then the code blocks
};

enum class Found { directory, other_version, damaged, nothing };

// What starts at `at`, where the magic is: a whole and intact directory of
// this format (into `directory`), one of another format (its version in
// `version`), a damaged one, or nothing that could be one.
Found parse_directory(std::span<const uint8_t> file, size_t at, Directory& directory, uint8_t& version) {
    std::span<const uint8_t> bytes = file.subspan(at);
    if (bytes.size() < HEADER_BYTES + 2) return Found::nothing;
    version = bytes[16];
    if (bytes[17] != 0 || version == 0 || version > PLAUSIBLE_VERSIONS) return Found::nothing;
    if (version != FIRMWARE_DIRECTORY_VERSION) return Found::other_version;
    size_t code_blocks = get_word(bytes, 18);
    size_t room = get_word(bytes, TABLE_ROOM_AT);
    size_t total = HEADER_BYTES + (room + 1) * BLOCK_ENTRY_BYTES + 2;
    if (code_blocks == 0 || room < code_blocks || bytes.size() < total) return Found::damaged;
    if (crc16(bytes.first(total - 2)) != get_word(bytes, total - 2)) return Found::damaged;
    directory.at = at;
    directory.bytes = padded(total);
    directory.table_room = room;
    directory.image_crc = get_word(bytes, DIRECTORY_IMAGE_CRC_AT);
    directory.loader_crc = get_word(bytes, DIRECTORY_LOADER_CRC_AT);
    directory.loader_flash_check = get_word(bytes, DIRECTORY_LOADER_FLASH_CHECK_AT);
    directory.code_flash_check = get_word(bytes, DIRECTORY_CODE_FLASH_CHECK_AT);
    directory.blocks.clear();
    for (size_t i = 0; i <= code_blocks; ++i)
        directory.blocks.push_back({get_word(bytes, HEADER_BYTES + i * 4), get_word(bytes, HEADER_BYTES + i * 4 + 2)});
    return Found::directory;
}

// The first whole directory in the file; failing that, the refusal names
// the best reason seen: a directory of another format, a damaged one, or
// none at all.
Directory find_directory(std::span<const uint8_t> file, const std::string& name) {
    const uint8_t* magic = reinterpret_cast<const uint8_t*>(FIRMWARE_DIRECTORY_MAGIC);
    Directory directory;
    Found best = Found::nothing;
    uint8_t other_version = 0;
    for (auto at = file.begin();; ++at) {
        at = std::search(at, file.end(), magic, magic + MAGIC_BYTES);
        if (at == file.end()) break;
        uint8_t version = 0;
        Found found = parse_directory(file, size_t(at - file.begin()), directory, version);
        if (found == Found::directory) return directory;
        if (found == Found::other_version && best != Found::other_version) other_version = version;
        if (found < best) best = found;
    }
    if (best == Found::other_version)
        throw FirmwareError(name + ": its firmware directory is of format " + std::to_string(other_version) +
                            ", and this vantor-fw reads format " + std::to_string(FIRMWARE_DIRECTORY_VERSION) +
                            " (a program of another VANTOR version)");
    if (best == Found::damaged)
        throw FirmwareError(name + ": its firmware directory is damaged (its size or its CRC is wrong)");
    throw FirmwareError(name + ": carries no firmware (no VANTOR firmware directory found)");
}

// Finds the stored blocks, each by its length and CRC, at 16-byte aligned
// offsets that open with an extended segment address record, in time
// linear in the file however the directory is made.
//
// The CRC of any window comes from running CRCs kept once for the whole
// file: a CRC without final XOR is linear, so the register after bytes
// a..b is the one after 0..b, plus the one after 0..a carried through b - a
// bytes of zeros (a linear map, raised to that power by squaring).  Each
// check is then a few steps whatever the block's length.  Blocks are
// looked for where the previous one ended first (a program stores them in
// order), then anywhere; a directory that makes the search go round the
// file more than a few times for its blocks is not this file's.
class BlockFinder {
public:
    explicit BlockFinder(std::span<const uint8_t> file) : file_(file) {
        uint16_t running = 0;
        aligned_running_.reserve(file.size() / STORAGE_ALIGNMENT + 1);
        for (size_t at = 0; at < file.size(); ++at) {
            if (at % STORAGE_ALIGNMENT == 0) aligned_running_.push_back(running);
            running = crc16_update(running, file[at]);
        }
        if (file.size() % STORAGE_ALIGNMENT == 0) aligned_running_.push_back(running);
        for (size_t at = 0; at + RECORD_HEADER_BYTES <= file.size(); at += STORAGE_ALIGNMENT)
            if (file[at] == 0x02 && file[at + 1] == 0 && file[at + 2] == 0 && file[at + 3] == RECORD_EXTENDED_SEGMENT)
                candidates_.push_back(at);
        checks_left_ = SEARCH_ROUNDS * (candidates_.size() + 1);
    }

    // The offset of the block, or SIZE_MAX when it is not in the file.
    // Throws when the directory's blocks cost more than the bounded search.
    size_t find(const BlockEntry& entry, const std::string& name) {
        if (entry.length < RECORD_HEADER_BYTES || entry.length > file_.size()) return SIZE_MAX;
        const Shift shift = shift_for(entry.length);
        const size_t from = static_cast<size_t>(
            std::lower_bound(candidates_.begin(), candidates_.end(), next_) - candidates_.begin());
        for (size_t k = 0; k < candidates_.size(); ++k) {
            const size_t at = candidates_[(from + k) % candidates_.size()];
            if (at + entry.length > file_.size()) continue;
            if (checks_left_-- == 0)
                throw FirmwareError(name + ": the firmware directory's blocks are not found within a search of " +
                                    std::to_string(SEARCH_ROUNDS) + " rounds of the file; it does not describe it");
            if (window_crc(at, entry.length, shift) == entry.crc) {
                next_ = at + entry.length;
                return at;
            }
        }
        return SIZE_MAX;
    }

private:
    static constexpr size_t RECORD_HEADER_BYTES = 4;
    static constexpr size_t SEARCH_ROUNDS = 8;

    // A linear map on the 16-bit register, by the images of its bits.
    struct Shift {
        uint16_t column[16];
        uint16_t apply(uint16_t value) const {
            uint16_t result = 0;
            for (int bit = 0; bit < 16; ++bit)
                if (value >> bit & 1) result ^= column[bit];
            return result;
        }
    };

    static Shift compose(const Shift& outer, const Shift& inner) {
        Shift result;
        for (int bit = 0; bit < 16; ++bit) result.column[bit] = outer.apply(inner.column[bit]);
        return result;
    }

    // The register carried through `length` zero bytes.
    Shift shift_for(size_t length) {
        auto known = shifts_.find(length);
        if (known != shifts_.end()) return known->second;
        Shift power, result;
        for (int bit = 0; bit < 16; ++bit) {
            power.column[bit] = crc16_update(uint16_t(1u << bit), 0);
            result.column[bit] = uint16_t(1u << bit);
        }
        for (size_t left = length; left > 0; left >>= 1) {
            if (left & 1) result = compose(power, result);
            power = compose(power, power);
        }
        shifts_.emplace(length, result);
        return result;
    }

    // The running CRC (from 0) after the first `end` bytes of the file.
    uint16_t running_after(size_t end) const {
        uint16_t running = aligned_running_[end / STORAGE_ALIGNMENT];
        for (size_t at = end - end % STORAGE_ALIGNMENT; at < end; ++at) running = crc16_update(running, file_[at]);
        return running;
    }

    uint16_t window_crc(size_t at, size_t length, const Shift& shift) const {
        return running_after(at + length) ^ shift.apply(uint16_t(CRC16_START ^ running_after(at)));
    }

    std::span<const uint8_t> file_;
    std::vector<uint16_t> aligned_running_;
    std::vector<size_t> candidates_;
    std::map<size_t, Shift> shifts_;
    size_t next_ = 0;
    size_t checks_left_ = 0;
};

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

size_t code_block_table_room(const PayloadPackage& package) {
    return std::max(CODE_BLOCK_TABLE_ROOM, package.code.blocks.size());
}

std::vector<uint8_t> firmware_directory_bytes(const PayloadPackage& package, size_t table_room) {
    const size_t code_blocks = package.code.blocks.size();
    if (table_room < code_blocks || table_room > 0xFFFF)
        throw FirmwareError("a block table with room for " + std::to_string(table_room) + " code blocks cannot hold " +
                            std::to_string(code_blocks));
    std::vector<uint8_t> out(FIRMWARE_DIRECTORY_MAGIC, FIRMWARE_DIRECTORY_MAGIC + MAGIC_BYTES);
    out.push_back(FIRMWARE_DIRECTORY_VERSION);
    out.push_back(0);
    put_word(out, uint16_t(code_blocks));
    put_word(out, package.code.image_crc);
    put_word(out, package.loader.image_crc);
    put_word(out, package.loader.flash_check);
    put_word(out, package.code.flash_check);
    put_word(out, uint16_t(table_room));
    put_word(out, 0);
    auto put_block = [&out](const std::vector<uint8_t>& block) {
        put_word(out, uint16_t(block.size()));
        put_word(out, crc16(block));
    };
    put_block(package.loader.blocks.at(0));
    for (const auto& block : package.code.blocks) put_block(block);
    for (size_t i = code_blocks; i < table_room; ++i) put_block({});
    put_word(out, crc16(out));
    out.resize(padded(out.size()), 0);
    return out;
}

std::vector<uint8_t> firmware_directory_bytes(const PayloadPackage& package) {
    return firmware_directory_bytes(package, code_block_table_room(package));
}

ProgramFirmware read_program_firmware(std::span<const uint8_t> file, const std::string& name) {
    Directory directory = find_directory(file, name);
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<size_t> block_at;
    BlockFinder finder(file);
    for (size_t i = 0; i < directory.blocks.size(); ++i) {
        size_t at = finder.find(directory.blocks[i], name);
        if (at == SIZE_MAX)
            throw FirmwareError(name + ": " + (i == 0 ? std::string("the loader image") : "code block " + std::to_string(i)) +
                                " named in the firmware directory is not in the file, or is damaged");
        blocks.emplace_back(file.begin() + at, file.begin() + at + directory.blocks[i].length);
        block_at.push_back(at);
    }
    ProgramFirmware firmware;
    firmware.directory_at = directory.at;
    firmware.directory_bytes = directory.bytes;
    firmware.table_room = directory.table_room;
    firmware.loader = image_from_blocks({blocks.front()}, ImagePhase::loader, name);
    firmware.code = image_from_blocks({blocks.begin() + 1, blocks.end()}, ImagePhase::code, name);
    expect_equal(name, "EXPECTED_IMAGE_CRC", directory.image_crc, firmware.code.image_crc);
    expect_equal(name, "EXPECTED_LOADER_CRC", directory.loader_crc, firmware.loader.image_crc);
    expect_equal(name, "LOADER_FLASH_CHECK", directory.loader_flash_check, firmware.loader.flash_check);
    expect_equal(name, "CODE_FLASH_CHECK", directory.code_flash_check, firmware.code.flash_check);
    firmware.block_at = std::move(block_at);
    return firmware;
}

ProgramFirmware read_program_firmware(const std::string& path) {
    return read_program_firmware(read_file_bytes(path, PROGRAM_FILE_LIMIT), path);
}

}  // namespace vantor::fw
