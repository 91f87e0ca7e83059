// A VANTOR.EXE carrying a firmware of random bytes, made as a user makes
// one without a compiler: binaries through objcopy -O ihex, put into the
// built VANTOR.EXE under test by vantor-fw repack.  For the tiers that run
// it on an emulated PC, and the checks of what it left in the modem.
#ifndef VANTOR_TESTS_SUPPORT_NEW_FIRMWARE_PROGRAM_H
#define VANTOR_TESTS_SUPPORT_NEW_FIRMWARE_PROGRAM_H

#include <cstddef>
#include <filesystem>
#include <string>

#include "modem_session.h"

namespace support {

struct NewFirmwareProgram {
    std::string problem;  // set when it could not be made
    std::filesystem::path exe;
    std::string code;  // the code binary, which the flash holds from 0x80000
};

// Writes the binaries, their HEX files and NEW.EXE into `dir`; the code is
// placed at 0x80000, the loader at 0xC0000.
NewFirmwareProgram make_new_firmware_program(const std::filesystem::path& dir, size_t code_bytes,
                                             size_t loader_bytes);

// What is wrong with a download of `program`'s firmware, or "": the bar
// drew its 50 cells in `output`, the modem gave the verdict 20 in both
// phases, and its flash from 0x80000 is the code binary byte for byte.
std::string new_firmware_download_problem(const NewFirmwareProgram& program, const ModemSession& session,
                                          const std::string& output);

}  // namespace support

#endif
