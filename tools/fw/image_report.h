// The layout of a packed image in words, for `vantor-fw info` and for the
// comments of the generated source: records by type, blocks and their
// lengths, the address ranges the data cover, and the derived values.
#ifndef VANTOR_FW_IMAGE_REPORT_H
#define VANTOR_FW_IMAGE_REPORT_H

#include "fw/payload_package.h"

#include <string>

namespace vantor::fw {

// "2,858 records, 60,004 bytes, data 0x80000 to 0x8B28F"
std::string block_summary(const PackedImage& image, size_t block);

std::string describe_image(const PackedImage& image);

}  // namespace vantor::fw

#endif
