// How Ctrl-C stops the host vantor, from the terminal (its byte, read in
// raw mode) or as SIGINT (from a shell, a runner, kill -INT):
//  - while nothing is at stake, a Ctrl-C ends the program at once: before
//    the download, while it looks for the modem (a modem that does not
//    answer loses nothing), and after the download;
//  - from the first erase (the first handshake is complete: the modem has
//    its phase byte and check value and erases) until the download ends,
//    stopping leaves the modem without firmware: a first Ctrl-C only
//    warns; two more within CTRL_C_CONFIRM_WINDOW of it stop anyway.
//    Unconfirmed, the warning lapses and the download goes on.
// vantor-many keeps the same rule, from the phase on the progress feed.
// A stop unwinds the program at its next wait (dos_stop_program), which
// puts back what it changed in the machine; the host program then restores
// the terminal and the line and ends with CTRL_C_EXIT_CODE.
#ifndef VANTOR_HOST_CTRL_C_STOP_H
#define VANTOR_HOST_CTRL_C_STOP_H

#include <cstdint>
#include <functional>

#include "common/exit_codes.h"
#include "devices/clock.h"

namespace vantor::pc {

using common::CTRL_C_EXIT_CODE;
constexpr int CTRL_C_CONFIRM_PRESSES = 3;
constexpr Nanoseconds CTRL_C_CONFIRM_WINDOW = 3 * NANOSECONDS_PER_SECOND;

// What one press leads to.
enum class CtrlCAction { StopNow, Warn, Ignore, StopConfirmed };

// The rule on its own, on the wall clock's time in nanoseconds.
struct CtrlCRule {
    int presses = 0;          // counted since the warning
    Nanoseconds warned_at = 0;
    CtrlCAction press(bool download_running, Nanoseconds now);
};

// Presses are counted wherever they come from and acted on at the
// program's next safe point.  Async-signal-safe.
void ctrl_c_press();
// Takes SIGINT as a press, and Ctrl-C on the terminal, and sets the safe
// point that acts on them.  Kept apart from the other signals' handling,
// which restores and ends at once.
void ctrl_c_install();
// After the program ended: whether a Ctrl-C stopped it, and the line that
// says so (without "vantor: ").
bool ctrl_c_stopped();
const char* ctrl_c_stop_message();
// Back to the start-up state (tests).
void ctrl_c_reset();

// True while the program's download runs: it holds the keyboard interrupt.
bool ctrl_c_download_running();
// True from the first erase of a download until the download ends: the
// stretch in which a first Ctrl-C only warns.  Latched as it is called;
// called at every safe point once ctrl_c_install has run.
bool ctrl_c_modem_at_stake();
// `action` runs when the stake is latched (the progress feed reports the
// new phase at once); nullptr for none.
void ctrl_c_on_stake(std::function<void()> action);

}  // namespace vantor::pc

#endif
