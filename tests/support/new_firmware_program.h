// A firmware of random bytes made as a user makes one: binaries through
// objcopy -O ihex.  Given to the host vantor at run time, or put into the
// built VANTOR.EXE under test by vantor-fw repack for the tiers that run it
// on an emulated PC; and the checks of what its download left in the modem.
#ifndef VANTOR_TESTS_SUPPORT_NEW_FIRMWARE_PROGRAM_H
#define VANTOR_TESTS_SUPPORT_NEW_FIRMWARE_PROGRAM_H

#include <cstddef>
#include <filesystem>
#include <string>

#include "modem_session.h"

namespace support {

struct NewFirmware {
    std::string problem;  // set when it could not be made
    std::filesystem::path loader_hex, code_hex;
    std::filesystem::path exe;  // NEW.EXE, when a program was made
    std::string code;           // the code binary, which the flash holds from 0x80000
};

// Writes the binaries and their HEX files (loader.hex, code.hex) into
// `dir`; the code is placed at 0x80000, the loader at 0xC0000.
NewFirmware make_new_firmware(const std::filesystem::path& dir, size_t code_bytes, size_t loader_bytes);

// The same, and NEW.EXE: the VANTOR.EXE under test repacked with it.
NewFirmware make_new_firmware_program(const std::filesystem::path& dir, size_t code_bytes, size_t loader_bytes);

// What is wrong with a download of `firmware`, or "": the bar drew its 50
// cells in `output`, the modem gave the verdict 20 in both phases, and its
// flash from 0x80000 is the code binary byte for byte.
std::string new_firmware_download_problem(const NewFirmware& firmware, const ModemSession& session,
                                          const std::string& output);

}  // namespace support

#endif
