#include "protocol/status_watch.h"

#include "protocol/handshake.h"
#include "base/console.h"
#include "base/dos_services.h"
#include "base/run_state.h"
#include "base/status.h"
#include "serial/byte_wait.h"
#include "serial/hw.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"

namespace {

// A byte from the modem becomes a status as a signed 8-bit value, so 0x80
// to 0xFF give negative codes.
ModemStatus status_from_byte(uint8_t byte) {
    return (ModemStatus)(int8_t)byte;
}

bool first_status_byte(uint8_t &byte) {
    tick_countdown.reply = ERASE_START_TICKS;
    return serial_wait_for_byte(byte, nullptr);
}

// While the modem erases, a verbose run draws a dot every ERASE_DOT_TICKS.
void draw_erase_dot(void) {
    if (run_state.verbose && tick_countdown.progress == 0) {
        console_write_char('.');
        tick_countdown.progress = ERASE_DOT_TICKS;
    }
}

bool second_status_byte(uint8_t &byte) {
    tick_countdown.reply = ERASE_FINISH_TICKS;
    tick_countdown.progress = ERASE_DOT_TICKS;
    return serial_wait_for_byte(byte, draw_erase_dot);
}

}  // namespace

uint16_t look_for_modem(uint8_t phase_byte, uint16_t check_select) {
    console_write_line("  Looking for modem...");
    run_state.status = run_handshake(phase_byte, check_select);
    if (run_state.status != ST_HANDSHAKE_COMPLETE) return 0;

    uint8_t byte;
    if (!first_status_byte(byte)) {
        run_state.status = ST_NOT_RESPONDING;
        return 0;
    }
    run_state.status = status_from_byte(byte);
    // Expected: ST_ERASING_FLASH, whose message leaves the cursor on its
    // line for the dots.  Whatever came is shown; only the second decides.
    if (run_state.verbose) print_status(run_state.status);

    bool finished = second_status_byte(byte);
    if (run_state.verbose) console_write_line("");
    if (!finished) {
        run_state.status = ST_NOT_RESPONDING;
        return 0;
    }
    run_state.status = status_from_byte(byte);
    // 20 is the modem's verdict on an image it has checked.  Before any
    // image has gone out it can only be a stray or damaged byte, and it must
    // never end the run as a successful download.
    if (run_state.status == ST_DOWNLOAD_OK) run_state.status = ST_UNKNOWN_REPORT;
    return run_state.status == ST_ERASURE_COMPLETE ? 1 : 0;
}

uint16_t wait_for_modem_reset(void) {
    console_write_line("  Waiting for modem to reset...");
    dos_sleep_seconds(MODEM_RESET_SECONDS);
    return 1;
}
