// The program's entry and the Ctrl-Break callback.
#ifndef VANTOR_RUN_MAIN_SEQUENCE_H
#define VANTOR_RUN_MAIN_SEQUENCE_H

#include <stdint.h>

// Runs the program once.  `args` are the words that follow the program
// name on the command line (`count` of them).  Returns the exit code; the
// platform hands its low 8 bits to DOS.
int16_t vantor_main(uint16_t count, const char* const* args);

// The Ctrl-Break handler: discards every waiting key and returns 1, so the
// program carries on.
int on_ctrl_break(void);

#endif
