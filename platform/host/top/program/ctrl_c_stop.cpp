#include "program/ctrl_c_stop.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "dos/program_end.h"
#include "program/program_runner.h"
#include "seams/program_run.h"
#include "terminal/host_messages.h"
#include "devices/vectors.h"
#include "terminal/key_sources.h"
#include "terminal/terminal_guard.h"

namespace vantor::pc {

namespace {

constexpr uint8_t KEYBOARD_VECTOR = 0x09;
// Presses that pile up unseen mean the program reaches no safe point (its
// output blocked, say): the signal handler then ends the process itself.
constexpr int UNSEEN_PRESSES_LIMIT = 5;

// Lock-free, so the signal handler may add to it.
std::atomic<int> pending_presses{0};
CtrlCRule rule;
bool stopped = false;
// Latched once the modem may be erasing in this download.
bool erase_begun = false;
std::function<void()> on_stake;
const char* stop_message = "";

Nanoseconds wall_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Nanoseconds>(now.tv_sec) * NANOSECONDS_PER_SECOND +
           static_cast<Nanoseconds>(now.tv_nsec);
}

[[noreturn]] void stop(const char* message) {
    stopped = true;
    stop_message = message;
    dos_stop_program(CTRL_C_EXIT_CODE);
}

void act_on_presses() {
    // Every safe point, so that the stake is latched before the status
    // that shows it has passed.
    ctrl_c_modem_at_stake();
    for (int presses = pending_presses.exchange(0); presses > 0; --presses) {
        switch (rule.press(ctrl_c_modem_at_stake(), wall_now())) {
        case CtrlCAction::StopNow:
            stop("stopped by Ctrl-C");
        case CtrlCAction::StopConfirmed:
            stop("stopped by Ctrl-C during the download; the modem may be left without "
                 "firmware: run the download again");
        case CtrlCAction::Warn:
            host_message(
                "Ctrl-C: stopping now leaves the modem without firmware; press Ctrl-C twice "
                "more within 3 seconds to stop anyway");
            break;
        case CtrlCAction::Ignore:
            break;
        }
    }
}

void on_sigint(int) {
    if (pending_presses.fetch_add(1) + 1 >= UNSEEN_PRESSES_LIMIT) {
        terminal_guard_emergency_exit("\nvantor: stopped by Ctrl-C", CTRL_C_EXIT_CODE);
    }
}

}  // namespace

CtrlCAction CtrlCRule::press(bool download_running, Nanoseconds now) {
    if (!download_running) return CtrlCAction::StopNow;
    if (presses == 0 || now - warned_at > CTRL_C_CONFIRM_WINDOW) {
        presses = 1;
        warned_at = now;
        return CtrlCAction::Warn;
    }
    if (++presses >= CTRL_C_CONFIRM_PRESSES) return CtrlCAction::StopConfirmed;
    return CtrlCAction::Ignore;
}

bool ctrl_c_download_running() {
    return vectors_get(KEYBOARD_VECTOR) == PROGRAM_KEYBOARD_ENTRY;
}

bool ctrl_c_modem_at_stake() {
    if (!ctrl_c_download_running()) {
        erase_begun = false;
        return false;
    }
    // A complete handshake has sent the phase byte and the check value,
    // on which the modem erases its flash; from then on until the
    // download ends, stopping can leave it without firmware.
    if (!erase_begun && run_modem_at_stake()) {
        erase_begun = true;
        if (on_stake) on_stake();
    }
    return erase_begun;
}

void ctrl_c_press() { pending_presses.fetch_add(1); }

void ctrl_c_install() {
    // A SIGINT ignored at start (a background job, nohup) stays ignored,
    // as whoever started the program asked; Ctrl-C typed as a key on the
    // raw terminal still follows the rule.
    struct sigaction old;
    if (sigaction(SIGINT, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        sigemptyset(&action.sa_mask);
        action.sa_handler = on_sigint;
        sigaction(SIGINT, &action, nullptr);
    }
    keys_set_interrupt_action(ctrl_c_press);
    dos_set_safe_point_action(act_on_presses);
}

void ctrl_c_on_stake(std::function<void()> action) { on_stake = std::move(action); }

bool ctrl_c_stopped() { return stopped; }
const char* ctrl_c_stop_message() { return stop_message; }

void ctrl_c_reset() {
    pending_presses = 0;
    rule = CtrlCRule{};
    stopped = false;
    erase_begun = false;
    stop_message = "";
    keys_set_interrupt_action(nullptr);
    dos_set_safe_point_action(nullptr);
}

}  // namespace vantor::pc
