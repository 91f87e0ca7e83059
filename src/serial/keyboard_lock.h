// Keyboard lock-out for the length of the download.
//
// keyboard_lock replaces INT 9 by keyboard_interrupt, which takes whatever
// the 8042 delivers and throws it away without calling the BIOS, so no key
// is buffered, Ctrl-Break and Ctrl-Alt-Del do nothing and shift states are
// not followed.  Keys already in the BIOS buffer stay there.
// keyboard_unlock puts the saved vector back.  Both leave the caller's
// interrupt state as it was.  Calls come in pairs, lock first.
#ifndef VANTOR_SERIAL_KEYBOARD_LOCK_H
#define VANTOR_SERIAL_KEYBOARD_LOCK_H

#include "serial/hw.h"

// The INT 9 vector as keyboard_lock found it.
extern volatile FarPointer saved_keyboard_vector;

void keyboard_lock(void);
void keyboard_unlock(void);

#endif
