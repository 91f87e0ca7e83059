// DOS's critical errors while the keyboard is locked.
//
// A DOS call that meets a drive not ready (the configuration file opened
// from an empty floppy drive, output redirected to removable media) makes
// DOS call INT 24h, whose usual handler asks "Abort, Retry, Fail?" and
// waits for a key that can never come while the keyboard is locked: the PC
// would hang, or a stray key would abort the program with its handlers
// still hooked.  critical_error_catch puts critical_error_interrupt there
// instead, which answers Fail, so the call simply fails (a configuration
// file that cannot be opened is then a missing one).
// critical_error_release puts the saved vector back.  Both leave the
// caller's interrupt state as it was.  Calls come in pairs, catch first.
#ifndef VANTOR_SERIAL_CRITICAL_ERROR_H
#define VANTOR_SERIAL_CRITICAL_ERROR_H

#include "serial/hw.h"

// INT 24h answers in AL: 0 ignore, 1 retry, 2 abort, 3 fail the call.
constexpr uint8_t CRITICAL_ERROR_FAIL = 3;

// The INT 24h vector as critical_error_catch found it.
extern volatile FarPointer saved_critical_error_vector;

void critical_error_catch(void);
void critical_error_release(void);

#endif
