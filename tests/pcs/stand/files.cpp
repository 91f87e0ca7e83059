/*
 * Reads the scenario table from the boot disk, checks it, and copies each file except the program
 * into one static buffer, so later lookups need no disk access. files_load must run first, and
 * after disk_start has set the drive, because the other functions only read what it left behind.
 * The HeldFile values they return point into that buffer.
 */
#include "files.h"

#include "disk.h"
#include "report.h"
#include "stand.h"

namespace {

// Room for the data files; the program itself is read straight to its
// place in memory.
enum { HELD_BYTES = 8 * 1024 };

StandTable table;
uint8_t held[HELD_BYTES];
HeldFile held_files[STAND_MAX_FILES];

// disk_read takes a segment and fills it from offset 0, so this must start on a paragraph, or the
// division by 16 would lose the remainder.
alignas(16) uint8_t sector[STAND_SECTOR_BYTES];

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
    while (*a && *b) {
        if (upper(*a) != upper(*b)) {
            return false;
        }
        ++a;
        ++b;
    }
    // True only if both names ended together: "JOX" against "JOX.CFG" compares NUL with '.' and
    // fails.
    return *a == *b;
}

const char* without_directory(const char* name) {
    if (name[0] != '\0' && name[1] == ':' && (upper(name[0]) == 'C')) {
        name += 2;
    }
    if (name[0] == '\\') {
        ++name;
    }
    return name;
}

void read_table() {
    uint16_t segment = (uint16_t)(stand_segment() + (uint16_t)(uintptr_t)sector / 16);
    if (!disk_read(STAND_TABLE_SECTOR, 1, segment)) {
        report_failure("the scenario table could not be read from the disk");
    }
    __builtin_memcpy(&table, sector, sizeof table);
    const char magic[] = STAND_MAGIC;
    for (int i = 0; i < 8; ++i) {
        if (table.magic[i] != magic[i]) {
            report_failure("the disk holds no scenario table");
        }
    }
    // A tail of 126 bytes puts its closing CR at 81h + 7Eh = FFh, the last byte of the PSP.
    if (table.file_count > STAND_MAX_FILES || table.program_file >= table.file_count ||
        (table.standard_input_file != STAND_NO_FILE && table.standard_input_file >= table.file_count) ||
        table.command_tail_length > 126) {
        report_failure("the scenario table is malformed");
    }
}

void hold_data_files() {
    uint32_t used = 0;
    for (uint8_t i = 0; i < table.file_count; ++i) {
        const StandFile& file = table.files[i];
        if (i == table.program_file) {
            continue;
        }
        // Room is counted in whole sectors, as the copy below writes them: 513 bytes take 1024.
        uint32_t sectors = (file.bytes + STAND_SECTOR_BYTES - 1) / STAND_SECTOR_BYTES;
        if (used + sectors * STAND_SECTOR_BYTES > HELD_BYTES) {
            report_failure("the scenario's data files do not fit the stand's 8 KiB");
        }
        uint8_t* place = held + used;
        for (uint32_t s = 0; s < sectors; ++s) {
            uint16_t segment = (uint16_t)(stand_segment() + (uint16_t)(uintptr_t)sector / 16);
            if (!disk_read(file.first_sector + s, 1, segment)) {
                report_failure("a data file could not be read from the disk");
            }
            __builtin_memcpy(place + s * STAND_SECTOR_BYTES, sector, STAND_SECTOR_BYTES);
        }
        // An empty file still gets a non-null pointer, so it counts as found.
        held_files[i].bytes = place;
        held_files[i].size = file.bytes;
        held_files[i].index = i;
        used += sectors * STAND_SECTOR_BYTES;
    }
}

}  // namespace

void files_load(void) {
    read_table();
    hold_data_files();
}

const StandTable& files_table(void) { return table; }

HeldFile files_find(const char* name) {
    name = without_directory(name);
    for (uint8_t i = 0; i < table.file_count; ++i) {
        if (i != table.program_file &&
            same_name(name, table.files[i].name)) {
            return held_files[i];
        }
    }
    return HeldFile{nullptr, 0, STAND_NO_FILE};
}

HeldFile files_standard_input(void) {
    if (table.standard_input_file == STAND_NO_FILE) {
        // The null pointer makes the DOS services read the keyboard instead.
        return HeldFile{nullptr, 0, STAND_NO_FILE};
    }
    return held_files[table.standard_input_file];
}
