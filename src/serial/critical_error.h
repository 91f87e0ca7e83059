// DOS's critical errors while the keyboard is locked.
//
// A DOS call that meets a drive not ready (the configuration file opened
// from an empty floppy drive, output redirected to removable media) makes
// DOS call INT 24h, whose usual handler asks "Abort, Retry, Fail?" and
// waits for a key that can never come while the keyboard is locked: the PC
// would hang, or a stray key would abort the program with its handlers
// still hooked.  critical_error_catch puts critical_error_interrupt there
// instead, which fails the call where DOS allows that (a configuration file
// that cannot be opened is then a missing one), else ignores the error
// where that is allowed.  Where neither is allowed DOS would turn any answer
// but Retry into Abort and end the program, so the handler first puts the
// machine back (serial link, keyboard, INT 24h) and then answers Abort.
// critical_error_release puts the saved vector back.  Both leave the
// caller's interrupt state as it was.  Calls come in pairs, catch first.
#ifndef VANTOR_SERIAL_CRITICAL_ERROR_H
#define VANTOR_SERIAL_CRITICAL_ERROR_H

#include "serial/hw.h"

// INT 24h answers in AL: 0 ignore, 1 retry, 2 abort, 3 fail the call.
constexpr uint8_t CRITICAL_ERROR_IGNORE = 0;
constexpr uint8_t CRITICAL_ERROR_ABORT = 2;
constexpr uint8_t CRITICAL_ERROR_FAIL = 3;
// AH on entry to INT 24h: the answers the failed call allows.  DOS before
// 3.0 sets none of these bits.
constexpr uint8_t CRITICAL_ERROR_ALLOWS_FAIL = 0x08;
constexpr uint8_t CRITICAL_ERROR_ALLOWS_IGNORE = 0x20;

// The INT 24h vector as critical_error_catch found it.
extern volatile FarPointer saved_critical_error_vector;

void critical_error_catch(void);
void critical_error_release(void);

// The answer for a call that allows what `allows` (INT 24h's AH) says:
// Fail, else Ignore, else Abort.  Retry is never chosen: the drive will not
// become ready while nobody can reach it.
uint8_t critical_error_answer(uint8_t allows);

#endif
