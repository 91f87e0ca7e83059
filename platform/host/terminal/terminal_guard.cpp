#include "terminal/terminal_guard.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vantor::pc {

namespace {

constexpr int MAX_ACTIONS = 8;
TerminalRestoreAction actions[MAX_ACTIONS];
volatile sig_atomic_t action_count = 0;
bool installed = false;

// Signals after which the process ends in an orderly way, and those that
// mean it crashed.
constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void write_error(const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
    }
}

void run_actions() {
    for (int i = action_count - 1; i >= 0; --i) {
        if (actions[i] != nullptr) actions[i]();
    }
}

void on_exit_handler() { run_actions(); }

void on_terminating_signal(int signal_number) {
    run_actions();
    write_error("vantor: stopped by ");
    write_error(signal_name(signal_number));
    write_error("\n");
    _exit(128 + signal_number);
}

void on_crash_signal(int signal_number) {
    run_actions();
    // Installed with SA_RESETHAND: the default action is back in place, so
    // raising the signal again reports the crash as such.
    raise(signal_number);
}

void install_handlers() {
    std::atexit(on_exit_handler);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    for (int s : TERMINATING_SIGNALS) sigaddset(&action.sa_mask, s);
    action.sa_handler = on_terminating_signal;
    for (int s : TERMINATING_SIGNALS) sigaction(s, &action, nullptr);
    action.sa_handler = on_crash_signal;
    action.sa_flags = SA_RESETHAND;
    for (int s : CRASH_SIGNALS) sigaction(s, &action, nullptr);
}

}  // namespace

void terminal_guard_add(TerminalRestoreAction action) {
    if (!installed) {
        install_handlers();
        installed = true;
    }
    for (int i = 0; i < action_count; ++i) {
        if (actions[i] == action) return;
    }
    if (action_count == MAX_ACTIONS) {
        write_error("vantor: too many terminal restore actions\n");
        std::abort();
    }
    actions[action_count] = action;
    action_count = action_count + 1;
}

void terminal_guard_remove(TerminalRestoreAction action) {
    int kept = 0;
    for (int i = 0; i < action_count; ++i) {
        if (actions[i] != action) actions[kept++] = actions[i];
    }
    action_count = kept;
}

void terminal_guard_restore_all() { run_actions(); }

void terminal_guard_emergency_exit(const char* message, int exit_code) {
    run_actions();
    write_error(message);
    write_error("\n");
    _exit(exit_code);
}

}  // namespace vantor::pc
