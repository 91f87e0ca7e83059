#include "fw/payload_source.h"

#include "fw/firmware_directory.h"
#include "fw/fw_error.h"
#include "fw/image_report.h"

#include <cstdio>
#include <filesystem>

namespace vantor::fw {

std::string payload_section_name(size_t index) { return ".rodata.vantor_payload." + std::to_string(index); }

namespace {


// One array per block, one record per line.
void write_block(std::string& out, const std::string& name, size_t section, const std::vector<Record>& records,
                 size_t length, const std::string& heading) {
    out += "// " + heading + "\n";
    out += "alignas(16) static const uint8_t " + name + "[" + std::to_string(length) + "]\n";
    out += "    __attribute__((section(\"" + payload_section_name(section) + "\"))) = {\n";
    std::vector<uint8_t> bytes;
    char text[8];
    for (const Record& record : records) {
        bytes.clear();
        append_record_bytes(record, bytes);
        out += "   ";
        for (uint8_t byte : bytes) {
            std::snprintf(text, sizeof text, " 0x%02X,", byte);
            out += text;
        }
        out += '\n';
    }
    out += "};\n\n";
}

// The directory (plain numbers only, so that it reads the same in any build
// of the program) and the block table after it, as one object so that the
// table's place follows from the directory's.  The program's payload names
// are given to parts of it with assembler symbols; on the host a build may
// put a prefix before them (VANTOR_PAYLOAD_PREFIX) to carry these images
// under other names.  An ImageBlock is a pointer and a 16-bit length, two
// pointers' width on every target the program is built for.
void write_table(std::string& out, const PayloadPackage& package) {
    const std::vector<uint8_t> directory = firmware_directory_bytes(package);
    const size_t room = code_block_table_room(package);
    const std::string size = std::to_string(directory.size());
    const PackedImage& code = package.code;
    out += "// The firmware directory, by which vantor-fw finds these images and this table in a built\n";
    out += "// program, and the block table: the loader's entry, then the code blocks' (unused room zero).\n";
    out += "struct VantorFirmwareTable {\n";
    out += "    uint8_t directory[" + size + "];\n";
    out += "    struct ImageBlock loader;\n";
    out += "    struct ImageBlock code[" + std::to_string(room) + "];\n";
    out += "};\n";
    out += "extern const struct VantorFirmwareTable VANTOR_FIRMWARE_TABLE;\n";
    out += "__attribute__((used, aligned(16))) const struct VantorFirmwareTable VANTOR_FIRMWARE_TABLE = {\n";
    out += "    {";
    char text[8];
    for (size_t i = 0; i < directory.size(); ++i) {
        if (i % 12 == 0) out += "\n       ";
        std::snprintf(text, sizeof text, " 0x%02X,", directory[i]);
        out += text;
    }
    out += "\n    },\n";
    out += "    {loader_block, " + std::to_string(package.loader.blocks.at(0).size()) + "},\n";
    out += "    {\n";
    for (size_t i = 0; i < code.blocks.size(); ++i)
        out += "        {code_block_" + std::to_string(i + 1) + ", " + std::to_string(code.blocks[i].size()) + "},\n";
    out += "    },\n";
    out += "};\n\n";
    out += "#define VANTOR_IMAGE_BLOCK_BYTES (2 * __SIZEOF_POINTER__)\n";
    out += "static_assert(sizeof(struct ImageBlock) == VANTOR_IMAGE_BLOCK_BYTES, \"an ImageBlock is two pointers wide\");\n";
    out += "static_assert(offsetof(struct VantorFirmwareTable, loader) == " + size +
           ", \"the table follows the directory\");\n";
    out += "static_assert(offsetof(struct VantorFirmwareTable, code) == " + size +
           " + VANTOR_IMAGE_BLOCK_BYTES, \"the code blocks follow the loader\");\n\n";
    out += "#ifndef VANTOR_PAYLOAD_PREFIX\n#define VANTOR_PAYLOAD_PREFIX\n#endif\n";
    out += "#define VANTOR_PAYLOAD_TEXT(x) #x\n";
    out += "#define VANTOR_PAYLOAD_STRING(x) VANTOR_PAYLOAD_TEXT(x)\n";
    out += "#define VANTOR_PAYLOAD_NAME(name, offset) \\\n";
    out += "    \".globl \" VANTOR_PAYLOAD_STRING(VANTOR_PAYLOAD_PREFIX) #name \"\\n\\t.set \" \\\n";
    out += "    VANTOR_PAYLOAD_STRING(VANTOR_PAYLOAD_PREFIX) #name \", VANTOR_FIRMWARE_TABLE + \" offset \"\\n\"\n";
    out += "// The program's payload values are the directory's words; its image blocks the table's entries.\n";
    out += "asm(VANTOR_PAYLOAD_NAME(CODE_BLOCK_COUNT, \"" + std::to_string(DIRECTORY_CODE_BLOCK_COUNT_AT) + "\")\n";
    out += "    VANTOR_PAYLOAD_NAME(EXPECTED_IMAGE_CRC, \"" + std::to_string(DIRECTORY_IMAGE_CRC_AT) + "\")\n";
    out += "    VANTOR_PAYLOAD_NAME(EXPECTED_LOADER_CRC, \"" + std::to_string(DIRECTORY_LOADER_CRC_AT) + "\")\n";
    out += "    VANTOR_PAYLOAD_NAME(LOADER_FLASH_CHECK, \"" + std::to_string(DIRECTORY_LOADER_FLASH_CHECK_AT) + "\")\n";
    out += "    VANTOR_PAYLOAD_NAME(CODE_FLASH_CHECK, \"" + std::to_string(DIRECTORY_CODE_FLASH_CHECK_AT) + "\")\n";
    out += "    VANTOR_PAYLOAD_NAME(LOADER_IMAGE_LENGTH, \"" + std::to_string(DIRECTORY_LOADER_LENGTH_AT) + "\")\n";
    out += "    VANTOR_PAYLOAD_NAME(LOADER_IMAGE, \"" + size + "\")\n";
    out += "    VANTOR_PAYLOAD_NAME(CODE_IMAGE, \"" + size + " + \" VANTOR_PAYLOAD_STRING(VANTOR_IMAGE_BLOCK_BYTES)));\n";
}

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string write_payload_source(const PayloadPackage& package) {
    const PackedImage& loader = package.loader;
    const PackedImage& code = package.code;
    std::string out;
    out.reserve(8 * (loader.byte_count() + code.byte_count()) + 4096);
    out += "// The firmware the program carries, and the values derived from it.\n";
    out += "// Generated by vantor-fw pack from " + base_name(loader.source) + " (loader) and " +
           base_name(code.source) + " (code);\n";
    out += "// a build product: change the firmware files, not this one.\n";
    out += "#include <stddef.h>\n\n";
    out += "#include \"payload/image.h\"\n\n";

    write_block(out, "loader_block", 0, loader.layout.blocks.at(0), loader.blocks.at(0).size(),
                "Loader image: " + block_summary(loader, 0) + ".");
    for (size_t i = 0; i < code.blocks.size(); ++i)
        write_block(out, "code_block_" + std::to_string(i + 1), i + 1, code.layout.blocks[i], code.blocks[i].size(),
                    "Code block " + std::to_string(i + 1) + ": " + block_summary(code, i) + ".");

    out += "const uint8_t MODEM_ACCESS_CODE[ACCESS_CODE_LENGTH] = {";
    for (size_t i = 0; i < package.access_code.size(); ++i)
        out += (i ? ", " : "") + hex(package.access_code[i], 2);
    out += "};\n\n";
    write_table(out, package);
    return out;
}

}  // namespace vantor::fw
