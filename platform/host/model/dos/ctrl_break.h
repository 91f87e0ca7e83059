// Ctrl-C and Ctrl-Break under the model's DOS.
//
// The key read and the key test check for them whatever the BREAK setting;
// with BREAK on the standard-output write checks too.  A Ctrl-C key is
// taken out of the buffer; a Ctrl-Break (noted by DOS's INT 1Bh handler)
// takes the 0000h key the BIOS stored for it.  DOS then shows "^C" and a
// new line on the console and issues INT 23h: the program's handler, or
// DOS's own, which ends the program with exit code 0.  When the handler
// returns nonzero DOS carries out the interrupted function again (a key
// read waits for the next key); zero ends the program with exit code 0.
// While INT 23h runs, no second one is issued: a Ctrl-C read by the
// handler itself is just the character 03h.
#ifndef VANTOR_HOST_CTRL_BREAK_H
#define VANTOR_HOST_CTRL_BREAK_H

#include "devices/far_pointer.h"

namespace vantor::pc {

// The program's INT 23h handler: nonzero lets the program go on.
using BreakHandler = int (*)();

// BREAK off, no handler of the program's, DOS's INT 1Bh and INT 23h.
void dos_break_reset();
// At the end of a program: INT 23h is DOS's own again.
void dos_break_end_of_program();

bool dos_break_checking_on();
void dos_break_set_checking(bool on);
// Points INT 23h at the program's entry, which calls `handler`.
void dos_break_set_program_handler(BreakHandler handler);

// The check a console call makes; true when INT 23h ran and the handler
// let the program go on (the call starts over).  A handler that ends the
// program does not return here.
bool dos_check_break();

// INT 23h dispatches since the reset.
unsigned dos_break_dispatches();
// Far address of the program's INT 23h entry (where the program's handler
// is installed) and of DOS's own handler.
FarPointer dos_program_break_entry();
FarPointer dos_default_break_entry();

}  // namespace vantor::pc

#endif
