// Figures of the reference firmware (the one `vantor-fw gen` makes and the
// build carries), worked out apart from the program, the modem and the
// firmware tool: a table-driven CRC-16/MCRF4XX and a flash laid out by a
// separate script over the generated Intel HEX files.  Tests compare what
// the code computes with these, never with the code's own results.
#ifndef VANTOR_TESTS_SUPPORT_REFERENCE_FIGURES_H
#define VANTOR_TESTS_SUPPORT_REFERENCE_FIGURES_H

#include <cstddef>
#include <cstdint>

// The carried images: every byte of their records, as sent.
constexpr size_t REFERENCE_LOADER_BYTES = 9418;
constexpr size_t REFERENCE_CODE_BYTES = 386407;

// The CRC of each image as carried (start 0xFFFF, no final XOR).
constexpr uint16_t REFERENCE_LOADER_IMAGE_CRC = 0x6BE1;
constexpr uint16_t REFERENCE_CODE_IMAGE_CRC = 0x6283;

// The CRC of the flash's upper region once each image is programmed, and
// of the lower region that the code image fills (its check word, stored low
// byte first at 0xF7FFC, enters the code image's upper-region CRC).
constexpr uint16_t REFERENCE_LOADER_FLASH_CHECK = 0xF533;
constexpr uint16_t REFERENCE_CODE_FLASH_CHECK = 0x818C;
constexpr uint16_t REFERENCE_LOWER_REGION_CRC = 0x71A9;

// The progress bar over the code image: 50 cells, cell j drawn just before
// byte j x 7728 (counting from 1) is queued; the last 7 bytes draw nothing.
constexpr size_t REFERENCE_BAR_CELLS = 50;
constexpr size_t REFERENCE_BAR_CELL_BYTES = 7728;

#endif
