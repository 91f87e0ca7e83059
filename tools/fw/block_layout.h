// Laying firmware content out as the carried images: blocks of whole
// records that the program sends one after the other.
//
// Each block opens with its own extended segment address record, so the
// addresses of its data follow from the block alone (on DOS each block is
// reached as a segment of its own).  Data records hold 16 bytes at
// addresses that are multiples of 16 wherever the content allows; a run of
// consecutive addresses continues under one segment record and every gap
// starts a new one, whose segment is the paragraph of the next byte.  The
// start segment address record and the end-of-file record close the last
// block.
#ifndef VANTOR_FW_BLOCK_LAYOUT_H
#define VANTOR_FW_BLOCK_LAYOUT_H

#include "fw/firmware_content.h"
#include "fw/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::fw {

// A block's length is a 16-bit word in the program's block table.
inline constexpr uint32_t BLOCK_LENGTH_LIMIT = 65535;
// The code image's blocks keep the records after their opening segment
// record within 60,000 bytes: 2,857 data records of 16 bytes, 60,004 bytes
// with the segment record.
inline constexpr uint32_t CODE_BLOCK_LENGTH_DEFAULT = 60004;
// Room for a segment record, one full data record and the closing records.
inline constexpr uint32_t BLOCK_LENGTH_SMALLEST = 64;

inline constexpr uint32_t DATA_RECORD_BYTES = 16;

struct ImageLayout {
    std::vector<std::vector<Record>> blocks;

    std::vector<Record> records() const;
    std::vector<uint8_t> bytes() const;
    std::vector<std::vector<uint8_t>> block_bytes() const;
    size_t byte_count() const;
};

// Lays `content` out in blocks of at most `block_length` bytes.  Refuses
// content that gives no data at all.
ImageLayout lay_out_blocks(const FirmwareContent& content, uint32_t block_length);

// Lays `content` out as a single block; refuses, naming `what` and the
// length needed, content that takes more than a block can hold.
ImageLayout lay_out_single_block(const FirmwareContent& content, const std::string& what);

}  // namespace vantor::fw

#endif
