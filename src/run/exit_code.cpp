#include "run/exit_code.h"

int16_t exit_code_for(ModemStatus status) {
    return status == ST_DOWNLOAD_OK ? 0 : status;
}
