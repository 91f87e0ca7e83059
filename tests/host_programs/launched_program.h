// One of the built programs run as a child, with each standard descriptor
// chosen: /dev/null, a pipe the test reads, a descriptor of the test (a
// pty), or closed.  The child can be given a controlling terminal, start
// with signals ignored and run under an address-space limit.  Its wait
// status and peak memory are kept; a child still running when the object
// goes is killed.
#ifndef VANTOR_TESTS_HOST_PROGRAMS_LAUNCHED_PROGRAM_H
#define VANTOR_TESTS_HOST_PROGRAMS_LAUNCHED_PROGRAM_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct StandardStream {
    enum class Kind { Null, Pipe, Closed, Descriptor } kind;
    int fd = -1;  // for Descriptor
};
inline StandardStream null_stream() { return {StandardStream::Kind::Null}; }
inline StandardStream piped() { return {StandardStream::Kind::Pipe}; }
inline StandardStream closed() { return {StandardStream::Kind::Closed}; }
inline StandardStream descriptor(int fd) { return {StandardStream::Kind::Descriptor, fd}; }

struct LaunchSetup {
    LaunchSetup(std::vector<std::string> arguments) : argv(std::move(arguments)) {}

    std::vector<std::string> argv;                   // argv[0] is the program's path
    std::map<std::string, std::string> environment;  // over the test's, less its VANTOR_ ones
    std::string directory;                           // empty: the test's
    StandardStream in = null_stream();
    StandardStream out = piped();
    StandardStream err = piped();
    bool controlling_terminal = false;               // standard input's terminal becomes it
    std::vector<int> ignored_signals;
    size_t address_space_limit = 0;                  // bytes; 0: none
    std::vector<int> copies_of_stdout;               // descriptors above 2 made as `N>&1`
    uid_t user = 0;                                  // non-zero: run as this user and group
    int umask_bits = -1;                             // -1: the test's umask
};

class LaunchedProgram {
public:
    explicit LaunchedProgram(const LaunchSetup& setup);
    ~LaunchedProgram();
    LaunchedProgram(const LaunchedProgram&) = delete;
    LaunchedProgram& operator=(const LaunchedProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Collects output until the child ends or `limit` passes; says whether
    // it ended.
    bool wait(std::chrono::milliseconds limit);
    void signal(int number);

    // After the end: the raw wait status, and the peak resident set in KiB.
    int status() const { return status_; }
    bool exited_with(int code) const;
    bool ended_by(int signal_number) const;
    long peak_rss_kib() const { return peak_rss_kib_; }
    std::string describe_end() const;

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void collect(int timeout_ms);
    void reap(bool block);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool ended_ = false;
    int status_ = 0;
    long peak_rss_kib_ = 0;
    std::string out_, err_;
};

#endif
