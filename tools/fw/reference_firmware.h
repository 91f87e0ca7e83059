// The reference firmware: synthetic loader and code firmware in exactly the
// layout of the modem's real firmware (the same blocks, record counts,
// segments and address ranges, 0xFF in the check words at 0xF7FFC to
// 0xF7FFF), for building and testing without the maker's files.
//
// The bytes come from a fixed pseudo-random generator (SplitMix64) with a
// fixed key, so every machine makes the same files.  The reset location
// holds a far jump to the image's start address, as a real image would.
#ifndef VANTOR_FW_REFERENCE_FIRMWARE_H
#define VANTOR_FW_REFERENCE_FIRMWARE_H

#include "fw/block_layout.h"
#include "fw/firmware_content.h"

#include <cstdint>

namespace vantor::fw {

inline constexpr uint64_t REFERENCE_KEY = 0x564E54524657ull;

FirmwareContent reference_loader_content(uint64_t key = REFERENCE_KEY);
FirmwareContent reference_code_content(uint64_t key = REFERENCE_KEY);

// The contents laid out as they are carried: the loader as one block, the
// code in blocks of CODE_BLOCK_LENGTH_DEFAULT.
ImageLayout reference_loader(uint64_t key = REFERENCE_KEY);
ImageLayout reference_code(uint64_t key = REFERENCE_KEY);

}  // namespace vantor::fw

#endif
