// The firmware directory: a small table of plain numbers that the generated
// source puts beside the carried images, so that a built program (the host
// vantor or VANTOR.EXE) can be read back and the firmware it carries found,
// reported and replaced without symbols, sections or relocations.
//
// Layout, all words little-endian:
//
//   0   16 bytes   FIRMWARE_DIRECTORY_MAGIC
//   16  1 byte     format version (2)
//   17  1 byte     0
//   18  word       number of code blocks (CODE_BLOCK_COUNT)
//   20  word       EXPECTED_IMAGE_CRC
//   22  word       EXPECTED_LOADER_CRC
//   24  word       LOADER_FLASH_CHECK
//   26  word       CODE_FLASH_CHECK
//   28  word       code entries the block table has room for
//   30  word       0
//   32  per block  length, then the CRC of the block's own bytes: the loader
//                  first (its length is LOADER_IMAGE_LENGTH), then room for
//                  as many code blocks as the table holds, in sending order,
//                  zero beyond the blocks there are
//   end word       CRC of every byte before it
//   then zeros to a multiple of 16 bytes
//
// The program's payload values are these words themselves (the generated
// source names them), and the program's block table, the loader's entry
// then the code blocks' (src/payload/image.h), follows the directory
// directly, so the directory's size never changes with the firmware and a
// built program's table and values are found from its directory alone.
//
// Every block is stored 16-byte aligned and opens with an extended segment
// address record; with its length and CRC that is enough to find it.
#ifndef VANTOR_FW_FIRMWARE_DIRECTORY_H
#define VANTOR_FW_FIRMWARE_DIRECTORY_H

#include "fw/payload_package.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantor::fw {

inline constexpr char FIRMWARE_DIRECTORY_MAGIC[17] = "\x7FVANTOR-FIRMWARE";
inline constexpr uint8_t FIRMWARE_DIRECTORY_VERSION = 2;
// Where the directory keeps the words the program reads as its values.
inline constexpr size_t DIRECTORY_CODE_BLOCK_COUNT_AT = 18;
inline constexpr size_t DIRECTORY_IMAGE_CRC_AT = 20;
inline constexpr size_t DIRECTORY_LOADER_CRC_AT = 22;
inline constexpr size_t DIRECTORY_LOADER_FLASH_CHECK_AT = 24;
inline constexpr size_t DIRECTORY_CODE_FLASH_CHECK_AT = 26;
inline constexpr size_t DIRECTORY_LOADER_LENGTH_AT = 32;
// The code blocks a generated block table has room for at the least: a
// firmware that fills DOS's load image limit (576 KiB, less the program's
// segment) in blocks of the default length takes 9, so a firmware replaced
// in a built program (vantor-fw repack) never runs out of table.
inline constexpr size_t CODE_BLOCK_TABLE_ROOM = 16;

// The room a package's table gets: CODE_BLOCK_TABLE_ROOM, or more when the
// package itself has more blocks.
size_t code_block_table_room(const PayloadPackage& package);

// The directory of `package` with room for `table_room` code blocks,
// padded to a multiple of 16 bytes.
std::vector<uint8_t> firmware_directory_bytes(const PayloadPackage& package, size_t table_room);
std::vector<uint8_t> firmware_directory_bytes(const PayloadPackage& package);

// The loader and code image that a built program carries, read back from
// its file's bytes: the blocks as stored, their records, and the values
// derived from them anew.  Throws FirmwareError naming `name` when the file
// carries no firmware or when what it carries does not agree with its
// directory.
struct ProgramFirmware {
    PackedImage loader;
    PackedImage code;
    // Where they lie in the file: the directory (its size padded, and the
    // code blocks its table has room for) and each block, the loader first.
    size_t directory_at = 0;
    size_t directory_bytes = 0;
    size_t table_room = 0;
    std::vector<size_t> block_at;
};
ProgramFirmware read_program_firmware(std::span<const uint8_t> file, const std::string& name);
ProgramFirmware read_program_firmware(const std::string& path);

}  // namespace vantor::fw

#endif
