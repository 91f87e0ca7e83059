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
#include <string>

#include "fw/payload_package.h"

namespace vantor::pc {

// The code blocks the host's block table has room for.  At the default
// block length the whole flash takes 12; sparse content, whose every gap
// starts a segment record, takes more.
inline constexpr size_t HOST_CODE_BLOCK_ROOM = 64;

// The carried firmware behind the names.
void firmware_in_use_carried();

// `package` behind the names, kept for the rest of the process.  The
// caller has checked that its code image has at most HOST_CODE_BLOCK_ROOM
// blocks.
void firmware_in_use_set(vantor::fw::PayloadPackage package);

}  // namespace vantor::pc

#endif
