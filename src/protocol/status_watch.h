// Following the modem between the handshake and the image, and waiting for
// it to restart between the two phases.
//
// After a complete handshake the modem erases its flash and says so with two
// status bytes: ST_ERASING_FLASH when it starts and ST_ERASURE_COMPLETE when
// it is ready for the image.  A verbose run shows the first one's message
// and a dot for every second the erasure takes.
#ifndef VANTOR_PROTOCOL_STATUS_WATCH_H
#define VANTOR_PROTOCOL_STATUS_WATCH_H

#include <stdint.h>

// Bounds on the waits for the two erase status bytes, in timer ticks.  The
// keyboard is locked while they run, so an unbounded wait on a modem that
// has gone away would freeze the PC for good.  Erasure takes seconds; two
// minutes for it is generous.
constexpr uint16_t ERASE_START_TICKS = 180;    // first status byte, about 9.9 s
constexpr uint16_t ERASE_FINISH_TICKS = 2184;  // second status byte, 120 s
// One progress dot per this many ticks of erasing, about one a second.
constexpr uint16_t ERASE_DOT_TICKS = 18;

// Seconds the modem is given to restart into the loader it has just taken.
constexpr uint16_t MODEM_RESET_SECONDS = 4;

// Announces the search, runs the handshake and follows the erasure.  Returns
// 1 when the modem's second status byte is ST_ERASURE_COMPLETE and it waits
// for the phase's image, else 0.  The outcome is left in run_state.status:
// the handshake's failure, the second status byte (sign-extended; a 20
// there becomes ST_UNKNOWN_REPORT, since no image has been checked yet), or
// ST_NOT_RESPONDING when a status byte did not come in time.
uint16_t look_for_modem(uint8_t phase_byte, uint16_t check_select);

// Announces the restart and sleeps MODEM_RESET_SECONDS by the platform's
// clock (the tick countdowns stand still: the serial link is removed).
// Always returns 1.
uint16_t wait_for_modem_reset(void);

#endif
