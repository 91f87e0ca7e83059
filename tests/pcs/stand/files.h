// The scenario's files: the table the host wrote, the program's place on
// the disk, and the data files (JOX.CFG, the redirected input) held in the
// stand's memory for the program's DOS calls.
#ifndef VANTOR_TESTS_PCS_FILES_H
#define VANTOR_TESTS_PCS_FILES_H

#include <stdint.h>

#include "stand_disk.h"

// Reads the scenario table and the data files; reports a failure and ends
// the run when the disk does not hold a good table.
void files_load(void);
const StandTable& files_table(void);

// A data file's bytes in the stand's segment, and its index in the table.
struct HeldFile {
    const uint8_t* bytes;
    uint32_t size;
    uint8_t index;
};
// The file of this DOS name (any case, with or without "C:" and a leading
// backslash), or a null bytes pointer when the scenario has none.
HeldFile files_find(const char* name);
HeldFile files_standard_input(void);

#endif
