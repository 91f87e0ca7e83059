#include "run/download_stage.h"

// The serial link and the protocol are not part of this build yet: the
// stage leaves run_state.status as the confirmation left it
// (ST_LOOKING_FOR_MODEM), touches no port and installs nothing, so the run
// ends with that status.  The protocol layer replaces this body with the
// download itself.
void run_download_stage(void) {
}
