// The firmware directory: a small table of plain numbers that the generated
// source puts beside the carried images, so that a built program (the host
// vantor or VANTOR.EXE) can be read back and the firmware it carries found
// and reported without symbols, sections or relocations.
//
// Layout, all words little-endian:
//
//   0   16 bytes   FIRMWARE_DIRECTORY_MAGIC
//   16  1 byte     format version (1)
//   17  1 byte     0
//   18  word       number of code blocks
//   20  word       EXPECTED_IMAGE_CRC
//   22  word       EXPECTED_LOADER_CRC
//   24  word       LOADER_FLASH_CHECK
//   26  word       CODE_FLASH_CHECK
//   28  per block  length, then the CRC of the block's own bytes: the loader
//                  first, then the code blocks in sending order
//   end word       CRC of every byte before it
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
inline constexpr uint8_t FIRMWARE_DIRECTORY_VERSION = 1;

std::vector<uint8_t> firmware_directory_bytes(const PayloadPackage& package);

// The loader and code image that a built program carries, read back from
// its file's bytes: the blocks as stored, their records, and the values
// derived from them anew.  Throws FirmwareError naming `name` when the file
// carries no firmware or when what it carries does not agree with its
// directory.
struct ProgramFirmware {
    PackedImage loader;
    PackedImage code;
};
ProgramFirmware read_program_firmware(std::span<const uint8_t> file, const std::string& name);
ProgramFirmware read_program_firmware(const std::string& path);

}  // namespace vantor::fw

#endif
