// How a run's final status becomes the process exit code.
#ifndef VANTOR_RUN_EXIT_CODE_H
#define VANTOR_RUN_EXIT_CODE_H

#include <stdint.h>

#include "base/status.h"

// 0 for ST_DOWNLOAD_OK, the status itself otherwise.  DOS keeps the low
// 8 bits, so a negative status from a modem byte exits with that byte.
// Only success exits with 0: a status whose low byte is 0 exits with
// ST_UNKNOWN_REPORT.
int16_t exit_code_for(ModemStatus status);

#endif
