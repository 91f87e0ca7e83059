// Critical errors under the model's DOS.
//
// A drive that is not ready makes opening a file a critical error: DOS
// issues INT 24h, whose own handler (COMMAND.COM's) asks "Abort, Retry,
// Fail?" on the console and waits for A, R or F from the BIOS keyboard
// buffer.  The answer (AL) fails the open, tries it again, or ends the
// program at once, whatever it has hooked; Ignore fails an open too.  An
// answer the call does not allow (AH) is taken as DOS takes it.
#ifndef VANTOR_HOST_CRITICAL_ERROR_H
#define VANTOR_HOST_CRITICAL_ERROR_H

#include <cstdint>

#include "devices/far_pointer.h"

namespace vantor::pc {

// INT 24h answers (AL).
constexpr uint8_t DOS_CRITICAL_IGNORE = 0;
constexpr uint8_t DOS_CRITICAL_RETRY = 1;
constexpr uint8_t DOS_CRITICAL_ABORT = 2;
constexpr uint8_t DOS_CRITICAL_FAIL = 3;
// INT 24h's AH: the answers the failed call allows (DOS 3.0 and later; DOS
// 2 leaves these bits clear).  A Fail that is not allowed becomes Abort.
constexpr uint8_t DOS_CRITICAL_ALLOWS_FAIL = 0x08;
constexpr uint8_t DOS_CRITICAL_ALLOWS_RETRY = 0x10;
constexpr uint8_t DOS_CRITICAL_ALLOWS_IGNORE = 0x20;

// The drive ready, no critical error yet, DOS's INT 24h.
void dos_critical_reset();
// At the end of a program: DOS takes INT 24h back from the program's PSP.
void dos_critical_end_of_program();

// While set, the drive of the current directory is not ready: every open
// raises a critical error.
void dos_set_drive_not_ready(bool not_ready);
// INT 24h calls since the reset, and how many of them ended the program.
unsigned dos_critical_errors();
unsigned dos_critical_error_aborts();
// AH of every later INT 24h (Retry and Fail allowed after a reset).
void dos_set_critical_error_allows(uint8_t allows);
uint8_t dos_critical_error_allows();
// What an INT 24h handler returns in AL; the program's entry code passes
// critical_error_interrupt's answer on through this.
void dos_critical_error_return(uint8_t answer);
FarPointer dos_default_critical_error_entry();

// Opens a text file of the current directory (text_files.h) as INT 21h
// does: a drive that is not ready is met by INT 24h first.  -1 when the
// open fails.
int16_t dos_open_file(const char* name);

}  // namespace vantor::pc

#endif
