#include "terminal/terminal_guard.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/exit_codes.h"

namespace vantor::pc {

namespace {

constexpr int MAX_ACTIONS = 8;
TerminalRestoreAction actions[MAX_ACTIONS];
volatile sig_atomic_t action_count = 0;
bool installed = false;
bool (*volatile mid_line_test)() = nullptr;

// Signals whose default action ends the process in an orderly way, and
// those that mean it crashed (these leave a core where cores are kept).
// SIGPIPE is not among them: the program ignores it and sees the write
// fail instead.
constexpr int TERMINATING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU,
                                       SIGXFSZ, SIGSTKFLT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void write_error(const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// "SIGTERM", or "signal 40" for one without a name of its own; in a
// caller's buffer, since a handler may not allocate.
const char* signal_name(int signal_number, char (&buffer)[16]) {
    switch (signal_number) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGSTKFLT: return "SIGSTKFLT";
    default: break;
    }
    char digits[8];
    int count = 0;
    for (int n = signal_number; n > 0 && count < 7; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
    std::memcpy(buffer, "signal ", 7);
    int at = 7;
    while (count > 0) buffer[at++] = digits[--count];
    buffer[at] = '\0';
    return buffer;
}

void run_actions() {
    for (int i = action_count - 1; i >= 0; --i) {
        if (actions[i] != nullptr) actions[i]();
    }
}

void on_exit_handler() { run_actions(); }

// Ends the process by `signal_number` with its default action.
[[noreturn]] void end_by_signal(int signal_number) {
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    // A signal whose default action did not end the process after all.
    _exit(common::SIGNAL_EXIT_CODE_BASE + signal_number);
}

// Whether the line a message of ours would go on is taken (a progress
// bar): asked before the actions put things back, which move nothing.
bool line_taken() {
    bool (*test)() = mid_line_test;
    return test != nullptr && test();
}

void on_terminating_signal(int signal_number) {
    const bool taken = line_taken();
    run_actions();
    char buffer[16];
    if (taken) write_error("\n");
    write_error("vantor: stopped by ");
    write_error(signal_name(signal_number, buffer));
    write_error("\n");
    end_by_signal(signal_number);
}

void on_crash_signal(int signal_number) {
    run_actions();
    end_by_signal(signal_number);
}

// Catches `signal_number` with `handler` unless it is ignored now.
void catch_signal(int signal_number, void (*handler)(int), const sigset_t& mask) {
    struct sigaction before;
    if (sigaction(signal_number, nullptr, &before) != 0) return;
    if (before.sa_handler == SIG_IGN) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_mask = mask;
    action.sa_handler = handler;
    sigaction(signal_number, &action, nullptr);
}

void install_handlers() {
    std::atexit(on_exit_handler);
    // While one handler puts things back, no other signal interrupts it.
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : TERMINATING_SIGNALS) sigaddset(&mask, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&mask, s);
    for (int s : CRASH_SIGNALS) sigaddset(&mask, s);
    for (int s : TERMINATING_SIGNALS) catch_signal(s, on_terminating_signal, mask);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catch_signal(s, on_terminating_signal, mask);
    for (int s : CRASH_SIGNALS) catch_signal(s, on_crash_signal, mask);
}

}  // namespace

void terminal_guard_install() {
    if (installed) return;
    install_handlers();
    installed = true;
}

void terminal_guard_add(TerminalRestoreAction action) {
    terminal_guard_install();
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

void terminal_guard_set_mid_line_test(bool (*test)()) { mid_line_test = test; }

void terminal_guard_emergency_exit(const char* message, int exit_code) {
    const bool taken = line_taken();
    run_actions();
    if (taken && message[0] != '\n') write_error("\n");
    write_error(message);
    write_error("\n");
    _exit(exit_code);
}

}  // namespace vantor::pc
