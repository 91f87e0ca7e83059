// Stand-in programs for the runner's tests, built like the program itself
// (no exceptions, no RTTI).
#ifndef VANTOR_TESTS_CONSOLE_PLAIN_PROGRAM_H
#define VANTOR_TESTS_CONSOLE_PLAIN_PROGRAM_H

#include <stdint.h>

// Writes its arguments to standard output separated by blanks and returns
// the number given by the first, or exits through dos_exit from a few
// calls deep when the first argument is "exit" (with the second as code).
int16_t plain_program_main(uint16_t count, const char* const* args);
// Leaves a file open and waits for keys for ever (no key source ends).
int16_t plain_program_hang(uint16_t count, const char* const* args);

#endif
