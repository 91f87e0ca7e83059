// On the host every image block is an ordinary array in the program's data.
#include "payload/image.h"

#include <string.h>

uint8_t payload_byte(const struct ImageBlock* block, uint16_t index) { return block->data[index]; }

void payload_read(const struct ImageBlock* block, uint16_t index, uint8_t* buffer, uint16_t count) {
    memcpy(buffer, block->data + index, count);
}
