// The firmware the host vantor runs on, behind the program's payload names
// (src/payload/image.h: the loader image, the code image's block table and
// the values derived from them).
//
// In the host vantor those names are the host's own storage, filled before
// the program starts: with the firmware the build carries (compiled in
// under the names "carried_..."), or with one read from files when the run
// starts (vantor --firmware), packed exactly as a build packs it.  The
// program reads either the same way, through the block table and
// payload_byte, and validates and announces it unchanged.
#ifndef VANTOR_HOST_SEAMS_FIRMWARE_IN_USE_H
#define VANTOR_HOST_SEAMS_FIRMWARE_IN_USE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor::pc {

// The code blocks the host's block table has room for.  At the default
// block length the whole flash takes 12; sparse content, whose every gap
// starts a segment record, takes more.
inline constexpr size_t HOST_CODE_BLOCK_ROOM = 64;

// A firmware as the program's names give it: the blocks as carried and the
// values derived from them.
struct FirmwareImages {
    std::vector<uint8_t> loader;
    std::vector<std::vector<uint8_t>> code_blocks;  // in sending order
    uint16_t code_crc = 0;                          // EXPECTED_IMAGE_CRC
    uint16_t loader_crc = 0;                        // EXPECTED_LOADER_CRC
    uint16_t loader_flash_check = 0;
    uint16_t code_flash_check = 0;
};

// The carried firmware behind the names.
void firmware_in_use_carried();

// `images` behind the names, kept for the rest of the process.  The caller
// has checked that there are at most HOST_CODE_BLOCK_ROOM code blocks.
void firmware_in_use_set(FirmwareImages images);

}  // namespace vantor::pc

#endif
