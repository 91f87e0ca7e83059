// Replaying the user's jox.cfg to the modem after a good download.
//
// Once the modem has restarted into its new firmware, each line of the file
// in the current directory goes to it as a command ending in a carriage
// return, and whatever it answers is shown.  This puts the modem back into
// the configuration its owner keeps.  XON and XOFF from the modem still
// pace the sending (flow control stays on after the code phase).  The
// messages and the echo appear in quiet runs too.
#ifndef VANTOR_PROTOCOL_CONFIG_REPLAY_H
#define VANTOR_PROTOCOL_CONFIG_REPLAY_H

#include <stdint.h>

#define CONFIGURATION_FILE_NAME "jox.cfg"

// One read takes at most 79 characters, up to and including the newline,
// and a terminating zero.
constexpr uint16_t CONFIG_LINE_BUFFER_SIZE = 80;
// Ends every command line in place of the line's last character.
constexpr uint8_t COMMAND_END = 0x0D;

// Timing, in timer ticks.
constexpr uint16_t REPLAY_START_REPLY_TICKS = 252;  // covers the pause and the first line
constexpr uint16_t REPLAY_PAUSE_TICKS = 72;         // ~4 s for the modem's restart
constexpr uint16_t LINE_REPLY_TICKS = 180;          // sending budget of each line
constexpr uint16_t FIRST_ANSWER_GAP_TICKS = 9;      // silence after the line ends its echo
constexpr uint16_t NEXT_ANSWER_GAP_TICKS = 18;      // silence after an answer byte does

// Sends every line of jox.cfg and shows the answers.  Without the file it
// does nothing.  Stops for good when a line cannot be sent within its
// budget.  Leaves run_state.status alone.
void run_configuration_file(void);

#endif
