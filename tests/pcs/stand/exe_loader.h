// Loading an MZ executable as DOS does: the load image read to its
// segment, relocations applied, the program segment prefix built in front
// of it with the command tail, and the registers it starts with.
#ifndef VANTOR_TESTS_PCS_EXE_LOADER_H
#define VANTOR_TESTS_PCS_EXE_LOADER_H

#include <stdint.h>

struct LoadedProgram {
    uint16_t psp;
    uint16_t cs, ip, ss, sp;
    uint32_t image_bytes;
};

// Reports a failure and ends the run when the file is no executable the
// stand can load or does not fit in conventional memory.
LoadedProgram exe_load(void);

#endif
