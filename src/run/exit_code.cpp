#include "run/exit_code.h"

int16_t exit_code_for(ModemStatus status) {
    if (status == ST_DOWNLOAD_OK) return 0;
    // DOS keeps only the low 8 bits, and a batch file reads 0 as success.
    // A status whose low byte is 0 (a modem byte 0x00) is no outcome the
    // program knows, and exits as one.
    if ((status & 0xFF) == 0) return ST_UNKNOWN_REPORT;
    return status;
}
