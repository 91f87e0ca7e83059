// Writes the C++ source that carries a firmware package in the program:
// every block as a 16-byte aligned constant array in a section of its own
// (".rodata.vantor_payload.N", N = 0 for the loader, 1 on for the code
// blocks, which the DOS link script gathers into paragraph-aligned
// segments), the firmware directory with the block table after it (the
// derived values are the directory's own words, fw/firmware_directory.h)
// and the access code, as declared in src/payload/image.h.  The source
// includes only that header and <stddef.h> and needs neither a standard
// library nor a static constructor, so it compiles for the host and for DOS
// alike.
#ifndef VANTOR_FW_PAYLOAD_SOURCE_H
#define VANTOR_FW_PAYLOAD_SOURCE_H

#include "fw/payload_package.h"

#include <string>

namespace vantor::fw {

std::string payload_section_name(size_t index);
std::string write_payload_source(const PayloadPackage& package);

}  // namespace vantor::fw

#endif
