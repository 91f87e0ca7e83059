#include "fw/image_roles.h"

#include "fw/flash_check.h"
#include "fw/fw_error.h"
#include "fw/text_format.h"

#include <cstdio>

namespace vantor::fw {

namespace {

bool has_lower_region_data(const FirmwareContent& content) {
    for (const AddressRange& range : content.ranges())
        if (range.first < LOWER_REGION_END && range.last() >= LOWER_REGION_START) return true;
    return false;
}

uint32_t paragraphs(size_t bytes) { return uint32_t((bytes + 15) / 16 * 16); }

std::string kib(uint32_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f KiB", bytes / 1024.0);
    return text;
}

}  // namespace

void check_image_roles(const PackedImage& loader, const PackedImage& code) {
    if (has_lower_region_data(loader.content) && !has_lower_region_data(code.content))
        throw FirmwareError("the loader and the code firmware are given the wrong way round: " + loader.source +
                            " (the loader) puts data in the flash's lower region, 0x80000 to 0xBFFFF, which only "
                            "a code image fills, and " + code.source +
                            " (the code) puts none there; swap the two files");
}

uint32_t dos_load_bytes(const PayloadPackage& package) {
    uint32_t bytes = DOS_PSP_BYTES + DOS_PROGRAM_SEGMENT_BYTES;
    for (const auto& block : package.loader.blocks) bytes += paragraphs(block.size());
    for (const auto& block : package.code.blocks) bytes += paragraphs(block.size());
    return bytes;
}

std::optional<std::string> dos_memory_warning(const PayloadPackage& package) {
    const uint32_t needed = dos_load_bytes(package);
    if (needed <= DOS_FREE_CONVENTIONAL_BYTES) return std::nullopt;
    return "VANTOR.EXE with this firmware may no longer fit in conventional memory: it takes up to " + kib(needed) +
           " (the program's segment of at most 64 KiB and " + grouped(needed - DOS_PSP_BYTES - DOS_PROGRAM_SEGMENT_BYTES) +
           " bytes of firmware blocks), more than the " + kib(DOS_FREE_CONVENTIONAL_BYTES) +
           " free at the DOS prompt under DOSBox; DOS may refuse to load it";
}

}  // namespace vantor::fw
