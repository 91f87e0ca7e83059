// A built VANTOR.EXE made to carry another firmware, with no compiler: the
// firmware blocks, the block table, the firmware directory (whose words are
// the program's EXPECTED_IMAGE_CRC and flash check values) and the MZ
// header's file size and program segment (CS and SS, which follow the
// blocks) replaced, every other byte of the program as it was.
//
// Everything is found from the program's own firmware directory: the
// blocks by their lengths and CRCs, the block table right after the
// directory.  A file whose layout does not agree with it in every point
// (not a DOS program, a directory of another format or damaged, a table or
// blocks not where a VANTOR.EXE keeps them) is refused, saying why.
#ifndef VANTOR_FW_PROGRAM_REPACK_H
#define VANTOR_FW_PROGRAM_REPACK_H

#include "fw/payload_package.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantor::fw {

struct RepackedProgram {
    std::vector<uint8_t> file;
    // Conventional memory the program takes: the PSP, its load image and
    // the memory its MZ header asks for beyond the file.
    uint32_t load_bytes = 0;
};

// `program` (named `name` in messages) with `package`'s images in place of
// its own.  Throws FirmwareError saying why a program cannot be repacked.
RepackedProgram repack_program(std::span<const uint8_t> program, const std::string& name,
                               const PayloadPackage& package);

// A warning when the repacked program takes more conventional memory than
// DOS leaves free; nothing otherwise.
std::optional<std::string> repacked_memory_warning(const RepackedProgram& program);

}  // namespace vantor::fw

#endif
