// Puts the real terminal back the way the user had it on every way out of
// the process: a normal exit, exit() from anywhere (a model fault), a
// terminating signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and a crash
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT).
//
// Whoever changes the terminal registers a restore action.  Actions must be
// safe to run inside a signal handler (tcsetattr, write) and safe to run
// twice; they run in the reverse order of registering.  After a
// terminating signal the process ends with 128 + the signal's number; after
// a crash the signal is raised again with its default action, so the
// crash is still reported as one.
#ifndef VANTOR_HOST_TERMINAL_GUARD_H
#define VANTOR_HOST_TERMINAL_GUARD_H

namespace vantor::pc {

using TerminalRestoreAction = void (*)();

// Installs the exit handler and the signal handlers once (later calls only
// add the action).  At most eight actions.
void terminal_guard_add(TerminalRestoreAction action);
void terminal_guard_remove(TerminalRestoreAction action);

// Runs every action now, as an exit would (used before an emergency exit).
void terminal_guard_restore_all();

// Ends the process at once after restoring the terminal, with a message on
// standard error.  Async-signal-safe.
[[noreturn]] void terminal_guard_emergency_exit(const char* message, int exit_code);

}  // namespace vantor::pc

#endif
