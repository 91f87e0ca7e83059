// The disk that the QEMU stand boots: its layout, shared by the host side
// that writes it for each scenario and the stand that reads it.
//
//   sector 0                        boot sector
//   sectors 1 .. STAND_LOADER_SECTORS  the stand (a flat binary, zero padded)
//   sector STAND_TABLE_SECTOR       the scenario table below
//   from STAND_TABLE_SECTOR + 1     the files, each from a sector of its own
//
// Every field is little-endian and has a fixed width, so the record reads
// the same in the stand (g++ -m16) and on the host.
#ifndef VANTOR_TESTS_QEMU_STAND_DISK_H
#define VANTOR_TESTS_QEMU_STAND_DISK_H

#include <stdint.h>

enum {
    STAND_SECTOR_BYTES = 512,
    // The stand runs at 0800:0000 and must end below the program's PSP.
    STAND_LOADER_SEGMENT = 0x0800,
    STAND_LOADER_SECTORS = 56,  // 28 KiB
    STAND_TABLE_SECTOR = 1 + STAND_LOADER_SECTORS,
    STAND_MAX_FILES = 8,
    STAND_MAX_WATCHED_UARTS = 2,
    STAND_NAME_BYTES = 13,  // an 8.3 name and its terminating zero
    STAND_NO_FILE = 0xFF,
};

struct StandFile {
    char name[STAND_NAME_BYTES];  // upper case, as DOS would store it
    uint8_t reserved;
    uint16_t reserved2;
    uint32_t first_sector;
    uint32_t bytes;
};

// A device whose driver the stand plays while the program runs: a UART on
// a hardware interrupt that it has its own handler on, its IRQ unmasked
// and OUT2 on, idle (IER 0) until the stand asks it for an interrupt after
// the program has ended.
struct StandResidentDevice {
    uint16_t uart_base;  // 0: no such device
    uint8_t irq;         // 0 to 15
    uint8_t reserved;
};

struct StandTable {
    char magic[8];  // STAND_MAGIC
    uint8_t file_count;
    uint8_t program_file;         // index of the program among the files
    uint8_t standard_input_file;  // index, or STAND_NO_FILE for the console
    uint8_t command_tail_length;  // at most 126
    char command_tail[128];       // without the closing CR
    // UARTs whose IER, LCR and MCR are compared before and after the run.
    uint16_t watched_uarts[STAND_MAX_WATCHED_UARTS];
    StandResidentDevice resident;
    StandFile files[STAND_MAX_FILES];
};

#define STAND_MAGIC "VSTAND01"

static_assert(sizeof(StandFile) == 24, "the file entry's layout is fixed");
static_assert(sizeof(StandTable) <= STAND_SECTOR_BYTES, "the scenario table fits one sector");

// What the stand writes to the ISA debug-exit port when it cannot run the
// program at all (the program's own return code is written otherwise).
// QEMU then exits with (value << 1) | 1; the report says what went wrong.
enum { STAND_FAILURE_EXIT = 0x7F };

#endif
