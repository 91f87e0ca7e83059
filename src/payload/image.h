// The firmware that the program carries: the loader image and the code
// image, each a stream of binary records in the Intel HEX layout (count,
// big-endian address, type, data, checksum) held as raw bytes.
//
// The bytes and the values derived from them are generated at build time
// by `vantor-fw pack`; this header is their fixed interface.  On DOS every
// block lives in a paragraph-aligned segment of its own in front of the
// program's 64 KiB segment, so bytes are fetched through payload_byte, never
// through the data pointer directly.
#ifndef VANTOR_PAYLOAD_IMAGE_H
#define VANTOR_PAYLOAD_IMAGE_H

#include <stdint.h>

// Record types, all four of which occur in the images.
enum {
    RECORD_DATA = 0x00,
    RECORD_END_OF_FILE = 0x01,
    RECORD_EXTENDED_SEGMENT = 0x02,
    RECORD_START_SEGMENT = 0x03
};
// Bytes of a record besides its data: count, address (2), type, checksum.
enum { RECORD_OVERHEAD = 5 };

// One stored piece of an image: a whole number of records, sent in order.
// Storage beyond `length` is no part of the image.
struct ImageBlock {
    const uint8_t* data;
    uint16_t length;
};

// Byte `index` (0 to length - 1) of a block, read in place.  Implemented by
// each platform: a plain array read on the host, a segment-override read
// on DOS.
uint8_t payload_byte(const struct ImageBlock* block, uint16_t index);

// Copies `count` bytes of a block, from byte `index` on (index + count at
// most the block's length), into `buffer`.  For loops over every byte:
// on DOS the block's segment is worked out and loaded once per call
// instead of once per byte.
void payload_read(const struct ImageBlock* block, uint16_t index, uint8_t* buffer, uint16_t count);

// The loader image: one block.
extern const struct ImageBlock LOADER_IMAGE;
extern const uint16_t LOADER_IMAGE_LENGTH;

// The code image: CODE_BLOCK_COUNT blocks in sending order.
extern const uint16_t CODE_BLOCK_COUNT;
extern const struct ImageBlock CODE_IMAGE[];

// Derived from the images when they are built in.
extern const uint16_t EXPECTED_IMAGE_CRC;    // CRC of the code image as carried
extern const uint16_t EXPECTED_LOADER_CRC;   // CRC of the loader image as carried
extern const uint16_t LOADER_FLASH_CHECK;    // flash check value of the loader phase
extern const uint16_t CODE_FLASH_CHECK;      // flash check value of the code phase

// The eight-byte access code that follows "AT" in the wake-up sequence: the
// key to the modem's download mode, which belongs to the firmware package.
enum { ACCESS_CODE_LENGTH = 8 };
extern const uint8_t MODEM_ACCESS_CODE[ACCESS_CODE_LENGTH];

#endif
