#include "run/download_stage.h"

#include "protocol/config_replay.h"
#include "protocol/handshake.h"
#include "protocol/image_streaming.h"
#include "protocol/status_watch.h"
#include "base/console.h"
#include "base/run_state.h"
#include "base/status.h"
#include "serial/critical_error.h"
#include "serial/hw.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/tick_countdown.h"

namespace {

// Lets the freshly programmed UART and the line settle before the first
// byte goes out: about 0.66 s.
constexpr uint16_t SETTLE_TICKS = 12;

void settle_pause(void) {
    tick_countdown.progress = SETTLE_TICKS;
    while (tick_countdown.progress != 0) hw_relax();
}

// The loader phase, the restart and the code phase.  Returns with the
// serial link installed on every path; the outcome is in run_state.status.
void download_both_images(void) {
    if (!look_for_modem(PHASE_LOADER, CHECK_LOADER)) return;
    if (!transmit_loader()) return;

    // The modem restarts into the loader it has just taken.  The link is
    // off meanwhile, so the tick countdowns stand still; the wait runs on
    // the platform's clock.
    serial_remove();
    wait_for_modem_reset();
    serial_install();

    if (!look_for_modem(PHASE_CODE, CHECK_CODE)) return;
    transmit_modem_code();
}

}  // namespace

// The keyboard is locked out from before the first install to after the
// last removal, so no key reaches DOS or the BIOS while the modem's flash is
// being rewritten; for the same span a DOS critical error is failed rather
// than put to a user who cannot answer.  Every install is paired with a
// removal on every path.
void run_download_stage(void) {
    keyboard_lock();
    critical_error_catch();
    serial_install();
    settle_pause();

    download_both_images();

    if (run_state.verbose) {
        console_write_line("");
        // The streaming hid the cursor.
        console_set_cursor_shape(CURSOR_UNDERLINE);
    }
    if (run_state.status == ST_DOWNLOAD_OK) run_configuration_file();

    serial_remove();
    critical_error_release();
    keyboard_unlock();
}
