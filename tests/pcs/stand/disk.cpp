#include "disk.h"

#include "stand.h"
#include "stand_disk.h"

namespace {

uint8_t drive;

// The BIOS's disk address packet for function 42h.
struct DiskAddressPacket {
    uint8_t size;
    uint8_t reserved;
    uint16_t sectors;
    uint16_t offset;
    uint16_t segment;
    uint32_t first_sector_low;
    uint32_t first_sector_high;
};

// 64 sectors are 32 KiB: a transfer never crosses the 64 KiB its segment
// reaches, and every BIOS takes that many at once.
const uint16_t SECTORS_PER_TRANSFER = 64;
const uint16_t PARAGRAPHS_PER_SECTOR = STAND_SECTOR_BYTES / 16;

}  // namespace

void disk_start(uint8_t boot_drive) { drive = boot_drive; }

bool disk_read(uint32_t first_sector, uint32_t count, uint16_t segment) {
    while (count > 0) {
        uint16_t sectors = count < SECTORS_PER_TRANSFER ? (uint16_t)count : SECTORS_PER_TRANSFER;
        DiskAddressPacket packet = {16, 0, sectors, 0, segment, first_sector, 0};
        uint32_t result = stand_int13(0x4200, drive, (uint16_t)(uintptr_t)&packet);
        if (result & 0x10000) {
            return false;
        }
        first_sector += sectors;
        count -= sectors;
        segment = (uint16_t)(segment + sectors * PARAGRAPHS_PER_SECTOR);
    }
    return true;
}
