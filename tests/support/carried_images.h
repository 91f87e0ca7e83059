// The images the program carries, as tests see them: their bytes read
// through payload_byte, and where each data byte of a record stream lands
// in the modem's address space, by a walk written apart from vantor-fw's
// reader and the modem's parser.
#ifndef VANTOR_TESTS_SUPPORT_CARRIED_IMAGES_H
#define VANTOR_TESTS_SUPPORT_CARRIED_IMAGES_H

#include <cstdint>
#include <map>
#include <vector>

#include "payload/image.h"

std::vector<uint8_t> carried_block_bytes(const ImageBlock& block);
// The loader image (its one block).
std::vector<uint8_t> carried_loader_image();
// The code image: all its blocks in sending order.
std::vector<uint8_t> carried_code_image();

// Linear address -> data byte for every data record of `stream`.  Records
// are count + 5 bytes; a type-02 record sets the base to its segment * 16
// and a type-04 record to its value * 65536 for the data records after it.
// A later byte at an address replaces an earlier one.
std::map<uint32_t, uint8_t> record_placement(const std::vector<uint8_t>& stream);

#endif
