#include "program_records.h"

#include "payload/image_crc.h"
#include "base/console.h"
#include "base/link_settings.h"
#include "base/run_state.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"

namespace {

// The records with start values of their own are constant-initialised in
// the program, so copying them here, before any test runs, sees their load
// values.
const LinkSettings LOADED_LINK_SETTINGS = link_settings;
const RunState LOADED_RUN_STATE = run_state;
const ConsoleState LOADED_CONSOLE_STATE = console_state;

}  // namespace

void reset_program_records() {
    link_settings = LOADED_LINK_SETTINGS;
    run_state = LOADED_RUN_STATE;
    console_state = LOADED_CONSOLE_STATE;
    crc_register = CRC16_START;

    // The serial records are all zero at load.  A new record's fields are
    // reset here without a line for them.
    serial_link = SerialLink{};
    tick_countdown = TickCountdown{};
    saved_irq_vector = 0;
    saved_tick_vector = 0;
    saved_keyboard_vector = 0;
}
