// The settings prompt shown before a download.
#ifndef VANTOR_RUN_CONFIRM_H
#define VANTOR_RUN_CONFIRM_H

#include "base/status.h"

// Shows the port settings of link_settings and waits for Y or N (either
// case).  Returns ST_LOOKING_FOR_MODEM for Y, ST_ABORTED_BY_USER for N.
// Every other key is ignored without echo.  When no key can ever come
// (redirected input has ended) the answer is N, so a batch run cannot hang
// here.  Changes nothing.
ModemStatus confirm_settings(void);

#endif
