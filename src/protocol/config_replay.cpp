#include "protocol/config_replay.h"

#include "base/console.h"
#include "base/dos_services.h"
#include "serial/hw.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"

namespace {

// The text of a line ends at its first zero byte, wherever the read ended.
uint16_t text_length(const char* line, int16_t stored) {
    uint16_t length = 0;
    while ((int16_t)length < stored && length < CONFIG_LINE_BUFFER_SIZE - 1 && line[length] != '\0') {
        ++length;
    }
    return length;
}

void pause_for_modem_restart(void) {
    tick_countdown.reply = REPLAY_START_REPLY_TICKS;
    tick_countdown.pacing = REPLAY_PAUSE_TICKS;
    while (tick_countdown.pacing != 0) hw_relax();
}

// Offers each character until the serial link takes it (it refuses while
// ten wait) or the line's budget runs out.  Returns false when the budget
// ran out: the rest of the line is dropped.
bool send_line(const char* line, uint16_t length) {
    for (uint16_t i = 0; i < length; ++i) {
        for (;;) {
            if (tick_countdown.reply == 0) return false;
            if (serial_put_byte((uint8_t)line[i]) != 0) break;
            hw_relax();
        }
    }
    return true;
}

// Shows the modem's answer until it has been silent for
// FIRST_ANSWER_GAP_TICKS after the line, or NEXT_ANSWER_GAP_TICKS after its
// last byte.  Each byte shown renews the budget.  The transmitter gets a
// kick while nothing comes: the end of the line may still wait behind an
// XOFF that the modem has lifted since.
void echo_answer(void) {
    tick_countdown.progress = FIRST_ANSWER_GAP_TICKS;
    while (tick_countdown.reply != 0) {
        uint8_t byte;
        bool received = serial_get_byte(byte) != 0;
        if (tick_countdown.progress == 0) {
            // The answer is over; a byte taken just now is dropped.
            tick_countdown.reply = LINE_REPLY_TICKS;
            return;
        }
        if (received) {
            console_write_char(byte);
            tick_countdown.progress = NEXT_ANSWER_GAP_TICKS;
            tick_countdown.reply = LINE_REPLY_TICKS;
            continue;
        }
        tx_kick();
        hw_relax();
    }
}

}  // namespace

void run_configuration_file(void) {
    int16_t handle = dos_open_text(CONFIGURATION_FILE_NAME);
    if (handle < 0) return;

    console_write_line("\nWAITING FOR MODEM TO RESET...");
    pause_for_modem_restart();
    console_write_line("Now running configuration file...\n");

    char line[CONFIG_LINE_BUFFER_SIZE];
    while (tick_countdown.reply != 0) {
        int16_t stored = dos_read_line(handle, line, CONFIG_LINE_BUFFER_SIZE);
        if (stored <= 0) break;
        uint16_t length = text_length(line, stored);
        // A line that begins with a zero byte has no text: nothing to send,
        // no last character to replace.
        if (length == 0) continue;
        line[length - 1] = (char)COMMAND_END;
        if (!send_line(line, length)) break;
        echo_answer();
    }
    dos_close(handle);
}
