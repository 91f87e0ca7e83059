// The disk that the stand boots: its layout, shared by the host side
// that writes it for each scenario and the stand that reads it.
//
//   sector 0                        boot sector
//   sectors 1 .. STAND_LOADER_SECTORS  the stand (a flat binary, zero padded)
//   sector STAND_TABLE_SECTOR       the scenario table below
//   from STAND_TABLE_SECTOR + 1     the files, each from a sector of its own
//
// Every field is little-endian and has a fixed width, so the record reads
// the same in the stand (g++ -m16) and on the host.
#ifndef VANTOR_TESTS_PCS_STAND_DISK_H
#define VANTOR_TESTS_PCS_STAND_DISK_H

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

// How the stand leaves the machine before the program starts, as a BIOS, a
// resident driver or a program before may have left it: bits set and
// cleared in both 8259s' masks and in the modem UART's LCR and MCR, and a
// value written to its IER.  All zero: the machine as the BIOS left it.
struct StandStartState {
    uint8_t master_mask_set, master_mask_clear;
    uint8_t slave_mask_set, slave_mask_clear;
    uint8_t uart_lcr_set;  // e.g. DLAB
    uint8_t uart_mcr_set, uart_mcr_clear;  // e.g. OUT2
    uint8_t uart_ier_write;  // 1: uart_ier is written to IER
    uint8_t uart_ier;
    uint8_t reserved[3];
};

// What the stand puts the program through while it runs.
//   spurious_irq7: at timer ticks, while IRQ 0 is in service and the
//     program has its own handler on vector 0Fh, the stand raises that
//     vector as the 8259 does for an IRQ 7 whose request went away before
//     the acknowledge; an EOI sent for it ends IRQ 0's service early.
//   critical_error_file: opening this file (an index of files[]) meets a
//     critical error once: INT 24h is called with critical_error_ah (the
//     answers allowed, bits 3 to 5) and error code critical_error_code in
//     DI, and the answer is carried out as DOS carries it out.
struct StandTrials {
    uint8_t spurious_irq7;
    uint8_t critical_error_file;  // STAND_NO_FILE: none
    uint8_t critical_error_ah;
    uint8_t critical_error_code;
};

// INT 24h: AH's bits for the answers a critical error allows, and the
// answers in AL.
enum {
    CRITICAL_ALLOWS_FAIL = 0x08,
    CRITICAL_ALLOWS_RETRY = 0x10,
    CRITICAL_ALLOWS_IGNORE = 0x20,
    CRITICAL_IGNORE = 0,
    CRITICAL_RETRY = 1,
    CRITICAL_ABORT = 2,
    CRITICAL_FAIL = 3,
    CRITICAL_DRIVE_NOT_READY = 2,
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
    StandStartState start;
    StandTrials trials;
    StandFile files[STAND_MAX_FILES];
};

#define STAND_MAGIC "VSTAND02"

static_assert(sizeof(StandFile) == 24, "the file entry's layout is fixed");
static_assert(sizeof(StandStartState) == 12 && sizeof(StandTrials) == 4, "the start state and trials have fixed layouts");
static_assert(sizeof(StandTable) <= STAND_SECTOR_BYTES, "the scenario table fits one sector");

// What the stand writes to QEMU's ISA debug-exit port when it cannot run
// the program at all (the program's own return code is written otherwise).
// QEMU then exits with (value << 1) | 1; the report says what went wrong.
enum { STAND_FAILURE_EXIT = 0x7F };

#endif
