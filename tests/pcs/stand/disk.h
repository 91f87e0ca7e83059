// The boot disk, read through the BIOS's LBA services.
#ifndef VANTOR_TESTS_PCS_DISK_H
#define VANTOR_TESTS_PCS_DISK_H

#include <stdint.h>

void disk_start(uint8_t boot_drive);
// Reads count sectors from first_sector into memory from segment:0 on.
// False when the BIOS reports an error.
bool disk_read(uint32_t first_sector, uint32_t count, uint16_t segment);

#endif
