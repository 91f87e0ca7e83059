// Reading the carried firmware where it lies, in front of the program's segment.
#include "payload/image.h"

#include "dos_program.h"
#include "far_memory.h"

namespace {

// A block's data pointer holds the block's linear offset in the load
// image (the link script puts each block on a paragraph boundary in front
// of the program's segment).  Its segment is the load segment plus that
// offset in paragraphs, so every index of a block up to 65,535 bytes long
// is a 16-bit offset from it, starting at the offset's last four bits.
uint16_t block_segment(const struct ImageBlock* block) {
    uint32_t offset = (uint32_t)(uintptr_t)block->data;
    return (uint16_t)(dos_load_segment + (uint16_t)(offset >> 4));
}

uint16_t block_start(const struct ImageBlock* block) {
    return (uint16_t)((uint32_t)(uintptr_t)block->data & 15u);
}

}  // namespace

uint8_t payload_byte(const struct ImageBlock* block, uint16_t index) {
    return far_read8(block_segment(block), (uint16_t)(block_start(block) + index));
}

// Four bytes at a time while four remain, then byte by byte: a dword read
// never reaches past index + count, so never past offset FFFFh either.
void payload_read(const struct ImageBlock* block, uint16_t index, uint8_t* buffer, uint16_t count) {
    const uint16_t segment = block_segment(block);
    uint16_t offset = (uint16_t)(block_start(block) + index);
    far_select_fs(segment);
    for (; count >= 4; count = (uint16_t)(count - 4)) {
        uint32_t four = far_fs_read32(offset);
        __builtin_memcpy(buffer, &four, 4);
        buffer += 4;
        offset = (uint16_t)(offset + 4);
    }
    for (; count != 0; --count) *buffer++ = far_fs_read8(offset++);
}
