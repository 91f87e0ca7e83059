// The run's current outcome and its switches.
#ifndef VANTOR_BASE_RUN_STATE_H
#define VANTOR_BASE_RUN_STATE_H

#include <stdint.h>

struct RunState {
    int16_t status;        // current ModemStatus; modem bytes are stored sign-extended
    uint16_t verbose;      // cleared by /Q
    uint16_t skip_prompt;  // set by /P
    uint16_t platform_ok;  // set once a handshake has accepted the modem's platform
};

// Starts as ST_CONTINUE, verbose, prompting, platform not yet accepted.
extern struct RunState run_state;

#endif
