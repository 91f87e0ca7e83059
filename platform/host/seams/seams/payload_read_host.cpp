// On the host every image block is an ordinary array in the program's data.
#include "payload/image.h"

uint8_t payload_byte(const struct ImageBlock* block, uint16_t index) { return block->data[index]; }
