// What the stand does to the machine and to the program besides serving
// DOS: the start state other software may have left (stand_disk.h's
// StandStartState), and the trials of the run (StandTrials): spurious IRQ
// 7s at the timer's ticks, and a critical error when a file is opened.
#ifndef VANTOR_TESTS_PCS_TRIALS_H
#define VANTOR_TESTS_PCS_TRIALS_H

#include <stdint.h>

// Sets the start state up and hooks the timer for the spurious IRQ 7s;
// before the machine is read for the comparison.
void trials_prepare(void);

// Whether opening the file at this index of the table meets the critical
// error now (once per run).
bool trials_critical_error_due(uint8_t file);

// Calls INT 24h as DOS does for the critical error and gives back what DOS
// then does: CRITICAL_IGNORE and CRITICAL_RETRY go on with the call,
// CRITICAL_FAIL fails it, CRITICAL_ABORT ends the program.  An answer the
// error does not allow is taken as DOS takes it (Ignore or Retry as Fail,
// Fail as Abort).  An error left to the stand's own handler, which stands
// for DOS's "Abort, Retry, Fail?" asked of a user at a locked keyboard,
// counts as a difference and fails the call.
uint8_t trials_critical_error(void);

// Reports what the trials found after the run; returns how many of the
// findings count as differences.
uint16_t trials_report(void);

#endif
