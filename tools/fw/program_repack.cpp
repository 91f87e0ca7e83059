#include "fw/program_repack.h"

#include "fw/firmware_directory.h"
#include "fw/fw_error.h"
#include "fw/image_roles.h"
#include "fw/text_format.h"

#include <algorithm>
#include <cstdio>

namespace vantor::fw {

namespace {

// The MZ header's words (offsets in bytes).
constexpr size_t MZ_LAST_PAGE_BYTES = 2;
constexpr size_t MZ_PAGES = 4;
constexpr size_t MZ_RELOCATIONS = 6;
constexpr size_t MZ_HEADER_PARAGRAPHS = 8;
constexpr size_t MZ_EXTRA_PARAGRAPHS = 10;  // needed beyond the file
constexpr size_t MZ_INITIAL_SS = 14;  // paragraphs from the load image's start
constexpr size_t MZ_INITIAL_CS = 22;
constexpr size_t MZ_SMALLEST_HEADER = 28;
constexpr size_t MZ_PAGE = 512;
constexpr size_t PARAGRAPH = 16;
// A table entry of the DOS program: the block's linear offset in the load
// image (a 32-bit pointer under g++ -m16), its length and two bytes of padding.
constexpr size_t DOS_TABLE_ENTRY_BYTES = 8;

uint16_t word_at(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
uint32_t long_at(std::span<const uint8_t> bytes, size_t at) { return word_at(bytes, at) | uint32_t(word_at(bytes, at + 2)) << 16; }

void put_word(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}
void put_long(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    put_word(bytes, at, uint16_t(value));
    put_word(bytes, at + 2, uint16_t(value >> 16));
}

size_t paragraph_end(size_t bytes) { return (bytes + PARAGRAPH - 1) / PARAGRAPH * PARAGRAPH; }

// The header's size of the load image in bytes, after checking that the
// file is a DOS program as our link script writes it.
size_t checked_header_bytes(std::span<const uint8_t> program, const std::string& name) {
    if (program.size() < MZ_SMALLEST_HEADER || program[0] != 'M' || program[1] != 'Z')
        throw FirmwareError(name + ": is not a DOS program (it does not start with an MZ header)");
    const size_t header = size_t(word_at(program, MZ_HEADER_PARAGRAPHS)) * PARAGRAPH;
    const size_t pages = word_at(program, MZ_PAGES), last = word_at(program, MZ_LAST_PAGE_BYTES);
    const size_t stated = last == 0 ? pages * MZ_PAGE : (pages - 1) * MZ_PAGE + last;
    if (pages == 0 || last >= MZ_PAGE || stated != program.size())
        throw FirmwareError(name + ": its MZ header gives a file of " + grouped(stated) + " bytes, but it has " +
                            grouped(program.size()) + " (cut short, grown or damaged)");
    if (word_at(program, MZ_RELOCATIONS) != 0)
        throw FirmwareError(name + ": its MZ header lists relocations, which a VANTOR.EXE has none of");
    if (header < MZ_SMALLEST_HEADER || header >= program.size())
        throw FirmwareError(name + ": its MZ header's size of " + grouped(header) + " bytes does not fit the file");
    return header;
}

std::string block_name(size_t index) { return index == 0 ? "the loader image" : "code block " + std::to_string(index); }

// Where the program's own segment starts in the file: the header's CS,
// which a VANTOR.EXE shares with SS, puts it after the firmware blocks.
size_t checked_program_start(std::span<const uint8_t> program, const std::string& name, size_t header) {
    const uint16_t cs = word_at(program, MZ_INITIAL_CS);
    const size_t start = header + size_t(cs) * PARAGRAPH;
    if (word_at(program, MZ_INITIAL_SS) != cs || start >= program.size())
        throw FirmwareError(name + ": its MZ header does not start the program's segment (CS = SS) after the "
                                   "firmware blocks, as a VANTOR.EXE's does");
    return start;
}

// Checks that the table after the directory is the DOS program's, naming
// where each block lies, and that the blocks follow each other on
// paragraphs from the load image's start to the program's segment.  True
// when they are stored in the reverse of table order.
bool check_layout(std::span<const uint8_t> program, const std::string& name, size_t header, size_t program_start,
                  const ProgramFirmware& firmware) {
    std::vector<size_t> lengths = {firmware.loader.blocks.at(0).size()};
    for (const auto& block : firmware.code.blocks) lengths.push_back(block.size());
    const size_t table = firmware.directory_at + firmware.directory_bytes;
    if (table + (1 + firmware.table_room) * DOS_TABLE_ENTRY_BYTES > program.size())
        throw FirmwareError(name + ": its block table would run past the end of the file");
    for (size_t i = 0; i <= firmware.table_room; ++i) {
        const size_t entry = table + i * DOS_TABLE_ENTRY_BYTES;
        const bool used = i < lengths.size();
        const uint32_t expected_offset = used ? uint32_t(firmware.block_at[i] - header) : 0;
        const uint16_t expected_length = used ? uint16_t(lengths[i]) : 0;
        if (long_at(program, entry) != expected_offset || word_at(program, entry + 4) != expected_length ||
            word_at(program, entry + 6) != 0)
            throw FirmwareError(name + ": the block table after its firmware directory does not point at " +
                                (used ? block_name(i) : "nothing beyond the last block") +
                                " as a VANTOR.EXE's does (a host build of vantor, or a damaged program)");
    }
    // The blocks lie one after the other on paragraphs, in table order or
    // (as g++ emits them) the reverse.
    std::vector<size_t> order(lengths.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool reversed = firmware.block_at.back() < firmware.block_at.front();
    if (reversed) std::reverse(order.begin(), order.end());
    if (firmware.block_at[order.front()] != header)
        throw FirmwareError(name + ": its load image does not start with " + block_name(order.front()) +
                            ", as a VANTOR.EXE's does");
    for (size_t k = 1; k < order.size(); ++k) {
        const size_t before = order[k - 1], block = order[k];
        if (firmware.block_at[block] != paragraph_end(firmware.block_at[before] + lengths[before]))
            throw FirmwareError(name + ": " + block_name(block) + " does not lie on the paragraph after " +
                                block_name(before) + ", as the blocks of a VANTOR.EXE do");
    }
    if (paragraph_end(firmware.block_at[order.back()] + lengths[order.back()]) != program_start)
        throw FirmwareError(name + ": something lies between its last firmware block and the program's segment; "
                                   "only a VANTOR.EXE whose blocks lead up to its program can be repacked");
    if (firmware.directory_at < program_start)
        throw FirmwareError(name + ": its firmware directory is not in the program's segment");
    return reversed;
}

std::string kib(uint32_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f KiB", bytes / 1024.0);
    return text;
}

}  // namespace

RepackedProgram repack_program(std::span<const uint8_t> program, const std::string& name,
                               const PayloadPackage& package) {
    const size_t header = checked_header_bytes(program, name);
    const size_t program_start = checked_program_start(program, name, header);
    const ProgramFirmware firmware = read_program_firmware(program, name);
    const bool reversed = check_layout(program, name, header, program_start, firmware);
    if (package.code.blocks.size() > firmware.table_room)
        throw FirmwareError(package.code.source + ": the code image takes " +
                            std::to_string(package.code.blocks.size()) + " blocks, and the block table of " + name +
                            " has room for " + std::to_string(firmware.table_room));

    // The header, the new blocks on paragraphs in the order the program
    // stores its own, then the program's segment as it was.
    std::vector<const std::vector<uint8_t>*> blocks = {&package.loader.blocks.at(0)};
    for (const auto& block : package.code.blocks) blocks.push_back(&block);
    std::vector<size_t> order(blocks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = reversed ? order.size() - 1 - i : i;
    RepackedProgram repacked;
    std::vector<uint8_t>& out = repacked.file;
    out.assign(program.begin(), program.begin() + long(header));
    std::vector<size_t> block_at(blocks.size());
    for (size_t index : order) {
        block_at[index] = out.size();
        out.insert(out.end(), blocks[index]->begin(), blocks[index]->end());
        out.resize(paragraph_end(out.size()), 0);
    }
    const size_t new_program_start = out.size();
    out.insert(out.end(), program.begin() + long(program_start), program.end());
    const size_t load_image = out.size() - header;
    if (out.size() > size_t(0xFFFF) * MZ_PAGE)
        throw FirmwareError(name + " with this firmware would be " + grouped(out.size()) +
                            " bytes, more than an MZ header can give");

    // The directory, whose words are the program's values, and the table,
    // where the program's segment now puts them.
    const std::vector<uint8_t> directory = firmware_directory_bytes(package, firmware.table_room);
    if (directory.size() != firmware.directory_bytes)
        throw FirmwareError(name + ": its firmware directory is not the size a table of its room gives");
    const size_t directory_at = firmware.directory_at - program_start + new_program_start;
    std::copy(directory.begin(), directory.end(), out.begin() + long(directory_at));
    const size_t table = directory_at + firmware.directory_bytes;
    for (size_t i = 0; i <= firmware.table_room; ++i) {
        const size_t entry = table + i * DOS_TABLE_ENTRY_BYTES;
        const bool used = i < block_at.size();
        const size_t length = !used ? 0 : i == 0 ? package.loader.blocks[0].size() : package.code.blocks[i - 1].size();
        put_long(out, entry, used ? uint32_t(block_at[i] - header) : 0);
        put_word(out, entry + 4, uint16_t(length));
        put_word(out, entry + 6, 0);
    }

    const uint16_t program_paragraph = uint16_t((new_program_start - header) / PARAGRAPH);
    put_word(out, MZ_INITIAL_CS, program_paragraph);
    put_word(out, MZ_INITIAL_SS, program_paragraph);
    put_word(out, MZ_LAST_PAGE_BYTES, uint16_t(out.size() % MZ_PAGE));
    put_word(out, MZ_PAGES, uint16_t((out.size() + MZ_PAGE - 1) / MZ_PAGE));
    repacked.load_bytes =
        uint32_t(DOS_PSP_BYTES + load_image + size_t(word_at(out, MZ_EXTRA_PARAGRAPHS)) * PARAGRAPH);
    return repacked;
}

std::optional<std::string> repacked_memory_warning(const RepackedProgram& program) {
    if (program.load_bytes <= DOS_FREE_CONVENTIONAL_BYTES) return std::nullopt;
    return "the new VANTOR.EXE may not fit in conventional memory: it takes " + kib(program.load_bytes) +
           " with its PSP, more than the " + kib(DOS_FREE_CONVENTIONAL_BYTES) +
           " free at the DOS prompt under DOSBox; DOS may refuse to load it";
}

}  // namespace vantor::fw
