// A firmware given to the host vantor when the run starts, in place of the
// one it carries: vantor --firmware=LOADER,CODE or VANTOR_FIRMWARE.
//
// The two files (Intel HEX or raw record streams) are read and checked as
// `vantor-fw pack` checks them (every record's syntax and checksum, the
// layout, the loader and code given the wrong way round, an image the
// block table cannot hold) and packed as a build packs them, so the block
// table and the derived values are those a build with these files would
// carry.
#ifndef VANTOR_HOST_PROGRAM_RUN_TIME_FIRMWARE_H
#define VANTOR_HOST_PROGRAM_RUN_TIME_FIRMWARE_H

#include <string>

#include "seams/firmware_in_use.h"

namespace vantor::pc {

inline constexpr const char* FIRMWARE_VARIABLE = "VANTOR_FIRMWARE";

struct RunTimeFirmware {
    std::string loader_path, code_path;
    FirmwareImages images;
};

// Reads `value` ("LOADER,CODE"); `label` names where it was given
// ("--firmware" or "VANTOR_FIRMWARE").  False with one line in `error`
// that names the setting, the file, the line or byte and what is wrong.
bool run_time_firmware_read(const std::string& value, const std::string& label, RunTimeFirmware& out,
                            std::string& error);

}  // namespace vantor::pc

#endif
