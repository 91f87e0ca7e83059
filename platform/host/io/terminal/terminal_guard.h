// Puts the real terminal and the serial device back the way the user had
// them on every way out of the process: a normal exit, exit() from
// anywhere (a model fault), every catchable signal whose default action
// ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM,
// the real-time signals, ...) and a crash (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS).
//
// Whoever changes the terminal or a device registers a restore action.
// Actions must be safe to run inside a signal handler (tcsetattr, ioctl,
// write) and safe to run twice; they run in the reverse order of
// registering.  After a signal the process ends by that same signal with
// its default action, so whoever started it sees the usual status (and a
// crash is still reported as one).  A signal that was ignored when the
// handlers were installed (SIGHUP under nohup) stays ignored.
#ifndef VANTOR_HOST_TERMINAL_GUARD_H
#define VANTOR_HOST_TERMINAL_GUARD_H

namespace vantor::pc {

using TerminalRestoreAction = void (*)();

// Installs the exit handler and the signal handlers, once.  The host
// program calls it first thing, so that a run with no terminal is guarded
// too; terminal_guard_add installs them as well.
void terminal_guard_install();

// Adds an action (installing the handlers if need be).  At most eight.
void terminal_guard_add(TerminalRestoreAction action);
void terminal_guard_remove(TerminalRestoreAction action);

// Runs every action now, as an exit would (used before an emergency exit).
void terminal_guard_restore_all();

// Ends the process at once after restoring the terminal, with a message on
// standard error.  Async-signal-safe.
// `test` says, from a signal handler, whether the program's output has a
// line open where the guard's last message would go, which then starts on
// a line of its own.  Async-signal-safe; nullptr for none.
void terminal_guard_set_mid_line_test(bool (*test)());

[[noreturn]] void terminal_guard_emergency_exit(const char* message, int exit_code);

}  // namespace vantor::pc

#endif
