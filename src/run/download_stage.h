// The download: everything from locking the keyboard to releasing it
// again, run when the settings have been confirmed.
#ifndef VANTOR_RUN_DOWNLOAD_STAGE_H
#define VANTOR_RUN_DOWNLOAD_STAGE_H

// Runs the loader phase and, when the modem accepted the loader, the code
// phase and the configuration replay.  Leaves the outcome in
// run_state.status.  Everything it installs it removes on every path.
void run_download_stage(void);

#endif
