// Checks on a loader and code firmware that only the pair shows.
//
// The two are told apart by where their data lie: the code image fills the
// lower region of the flash (0x80000 to 0xBFFFF), which the loader phase
// leaves alone, so a "loader" with data there and a "code" image without
// any were given the wrong way round.
//
// The whole package must also load under DOS: VANTOR.EXE holds its own
// segment (at most 64 KiB) and every block on a paragraph boundary, and
// DOS loads it whole into conventional memory, behind a 256-byte PSP.
#ifndef VANTOR_FW_IMAGE_ROLES_H
#define VANTOR_FW_IMAGE_ROLES_H

#include "fw/payload_package.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::fw {

// Conventional memory free to a program at the DOS prompt: 632 KiB, as MEM
// reports it under DOSBox 0.74-3 (platform/dos/README.md).
inline constexpr uint32_t DOS_FREE_CONVENTIONAL_BYTES = 632 * 1024;
inline constexpr uint32_t DOS_PSP_BYTES = 256;
inline constexpr uint32_t DOS_PROGRAM_SEGMENT_BYTES = 0x10000;

// Throws FirmwareError when the loader and code were given the wrong way round.
void check_image_roles(const PackedImage& loader, const PackedImage& code);

// The most conventional memory VANTOR.EXE carrying the package takes.
uint32_t dos_load_bytes(const PayloadPackage& package);

// A warning when that is more than is free under DOS; nothing otherwise.
std::optional<std::string> dos_memory_warning(const PayloadPackage& package);

}  // namespace vantor::fw

#endif
