// The programs tests run (the host vantor, vantor-modem, DOSBox): the one
// place that starts, waits for and ends a child process.
#ifndef VANTOR_TESTS_SUPPORT_CHILD_PROCESS_H
#define VANTOR_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ChildLaunch {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // The child's whole environment as NAME=value entries; unset: the test's.
    std::optional<std::vector<std::string>> environment;
    std::string directory;  // working directory; empty: the test's
    // Descriptors that become the child's standard input, output and error
    // (-1: /dev/null).  The child gets copies; the caller keeps its own.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Standard input is a terminal that becomes the child's controlling
    // terminal, in a session of its own, as a login shell's would.
    bool controlling_terminal = false;
};

// Starts the child, with SIGPIPE at its default action as from a shell.
// It is killed when the test process dies first (a ctest time-out), so no
// test leaves a process behind.  If the program
// cannot be run the child writes why on its standard error and ends with
// 127.  Returns -1 with the reason in `error` when no child could be made.
pid_t launch_child(const ChildLaunch& launch, std::string& error);

// How a child ended.
struct ChildEnd {
    bool exited = false;  // by exiting; otherwise by a signal (or not our child)
    int code = -1;        // the exit code, or the signal's number
    // As a shell gives it: the exit code, or 128 + the signal.
    int shell_status() const { return exited ? code : 128 + code; }
};

// How the child ended; nothing when it still runs after `limit` (0: only
// look).  A child is waited for once.
std::optional<ChildEnd> wait_child(pid_t pid, std::chrono::milliseconds limit);

// Sends `signal` and waits for the end.
ChildEnd end_child(pid_t pid, int signal);

// The test's environment less every VANTOR_ variable and the names in
// `extra`, then `extra` (so no setting of the caller leaks in).
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra);

// A child with its standard output and error collected through pipes, and
// its standard input from /dev/null.  A child still running when the object
// goes is killed.

class ChildProcess {
public:
    struct Setup {
        std::vector<std::string> argv;  // argv[0] is the program's path
        // Set in the child's environment (see child_environment).
        std::map<std::string, std::string> environment;
        std::string directory;          // working directory; empty: the test's
    };

    explicit ChildProcess(const Setup& setup);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output until `text` has appeared on standard output (or,
    // with `on_stderr`, on standard error), the child ends, or `limit`
    // passes.  Says whether the text appeared.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit,
                         bool on_stderr = false);
    // Collects output until the child ends or `limit` passes; says whether
    // it ended.
    bool wait_for_exit(std::chrono::milliseconds limit);
    // Ends the child at once with `signal` and waits for it.
    void kill_now(int signal);
    // Sends `signal` and goes on; the child decides what it means.
    void send_signal(int signal) const;
    // Sends `signal` and goes on (the child may take it and carry on).
    void signal_now(int signal);

    bool running() const { return !ended_; }
    // The exit code, or 128 + the signal that ended it; -1 while running.
    int exit_code() const { return exit_code_; }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void collect(int timeout_ms);
    void reap();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool ended_ = false;
    int exit_code_ = -1;
    std::string out_;
    std::string err_;
};

#endif
