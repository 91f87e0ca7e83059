// Reading the carried firmware where it lies, in front of the program's segment.
#include "payload/image.h"

#include "dos_program.h"
#include "far_memory.h"

// A block's data pointer holds the block's linear offset in the load
// image (the link script puts each block on a paragraph boundary in front
// of the program's segment).  Its segment is the load segment plus that
// offset in paragraphs, so every index of a block up to 65,535 bytes long
// is a 16-bit offset from it.
uint8_t payload_byte(const struct ImageBlock* block, uint16_t index) {
    uint32_t offset = (uint32_t)(uintptr_t)block->data;
    uint16_t segment = (uint16_t)(dos_load_segment + (uint16_t)(offset >> 4));
    return far_read8(segment, (uint16_t)((offset & 15u) + index));
}
