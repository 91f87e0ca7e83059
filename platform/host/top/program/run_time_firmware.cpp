#include "program/run_time_firmware.h"

#include "fw/fw_error.h"
#include "fw/payload_package.h"
#include "fw/image_roles.h"
#include "fw/record_file.h"

namespace vantor::pc {

namespace fw = vantor::fw;

bool run_time_firmware_read(const std::string& value, const std::string& label, RunTimeFirmware& out,
                            std::string& error) {
    const size_t comma = value.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
        value.find(',', comma + 1) != std::string::npos) {
        error = label + " takes the loader and the code firmware file, as in " + label + "=LOADER.hex,CODE.hex (got '" + value + "')";
        return false;
    }
    const std::string loader = value.substr(0, comma), code = value.substr(comma + 1);
    try {
        fw::PayloadPackage package;
        package.loader = fw::pack_image(fw::read_record_file(loader), fw::ImagePhase::loader);
        package.code = fw::pack_image(fw::read_record_file(code), fw::ImagePhase::code);
        fw::check_image_roles(package.loader, package.code);
        if (package.code.blocks.size() > HOST_CODE_BLOCK_ROOM)
            throw fw::FirmwareError(code + ": the code image takes " + std::to_string(package.code.blocks.size()) +
                                    " blocks, more than the program's block table holds (" +
                                    std::to_string(HOST_CODE_BLOCK_ROOM) + ")");
        out.loader_path = loader;
        out.code_path = code;
        out.images.loader = package.loader.blocks.at(0);
        out.images.code_blocks = package.code.blocks;
        out.images.code_crc = package.code.image_crc;
        out.images.loader_crc = package.loader.image_crc;
        out.images.loader_flash_check = package.loader.flash_check;
        out.images.code_flash_check = package.code.flash_check;
        return true;
    } catch (const std::exception& failure) {
        // FirmwareError's message names the file and the line or byte.
        error = label + ": " + failure.what();
        return false;
    }
}

}  // namespace vantor::pc
