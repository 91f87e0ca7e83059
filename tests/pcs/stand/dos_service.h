// The stand's INT 21h.  stand_dos_service (stand.h) carries out one call
// from stand_dos_frame; these are what the rest of the stand asks of it.
#ifndef VANTOR_TESTS_PCS_DOS_SERVICE_H
#define VANTOR_TESTS_PCS_DOS_SERVICE_H

#include <stdint.h>

// How many calls the stand could not carry out (each is reported).
uint16_t dos_unsupported_calls(void);
void note_unsupported(void);

#endif
