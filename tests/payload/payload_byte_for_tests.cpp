// The host's read of a payload byte: the blocks are plain arrays here.
#include "payload/image.h"

uint8_t payload_byte(const struct ImageBlock* block, uint16_t index) { return block->data[index]; }
