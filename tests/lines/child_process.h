// A program run by a test: the host vantor or vantor-modem, with its own
// environment and working directory, standard input from /dev/null and
// standard output and error collected.  A child still running when the
// object goes is killed, so no test leaves a process behind.
#ifndef VANTOR_TESTS_LINES_CHILD_PROCESS_H
#define VANTOR_TESTS_LINES_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
public:
    struct Setup {
        std::vector<std::string> argv;  // argv[0] is the program's path
        // Set in the child's environment, on top of the test's own less
        // every VANTOR_ variable (so no setting of the caller leaks in).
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
    void reap(bool block);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool ended_ = false;
    int exit_code_ = -1;
    std::string out_;
    std::string err_;
};

#endif
