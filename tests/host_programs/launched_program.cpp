#include "launched_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VANTOR_", 7) == 0) continue;
        std::string entry(*e);
        if (extra.count(entry.substr(0, entry.find('=')))) continue;
        entries.push_back(entry);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

void drain(int& fd, std::string& into) {
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EINTR)) continue;
        if (got < 0 && errno == EAGAIN) return;
        close(fd);
        fd = -1;
        return;
    }
}

// In the child, after fork: puts `stream` on `target` (async-signal-safe
// calls only).  `pipe_end` is the write end of the test's pipe for it.
void place(const StandardStream& stream, int target, int pipe_end) {
    switch (stream.kind) {
    case StandardStream::Kind::Null: {
        int null = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0 || dup2(null, target) < 0) _exit(125);
        if (null != target) close(null);
        return;
    }
    case StandardStream::Kind::Pipe:
        if (dup2(pipe_end, target) < 0) _exit(125);
        return;
    case StandardStream::Kind::Descriptor:
        if (dup2(stream.fd, target) < 0) _exit(125);
        return;
    case StandardStream::Kind::Closed:
        close(target);
        return;
    }
}

}  // namespace

LaunchedProgram::LaunchedProgram(const LaunchSetup& setup) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    const std::vector<std::string> env = child_environment(setup.environment);
    std::vector<char*> env_pointers;
    for (const auto& e : env) env_pointers.push_back(const_cast<char*>(e.c_str()));
    env_pointers.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : setup.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        // Descriptors the streams come from are moved out of 0 to 2 first,
        // so that placing one never closes another.
        StandardStream streams[3] = {setup.in, setup.out, setup.err};
        for (StandardStream& s : streams)
            if (s.kind == StandardStream::Kind::Descriptor) s.fd = fcntl(s.fd, F_DUPFD, 10);
        int ends[3] = {-1, fcntl(out[1], F_DUPFD, 10), fcntl(err[1], F_DUPFD, 10)};
        for (int fd = 0; fd < 3; ++fd) place(streams[fd], fd, ends[fd]);
        if (setup.controlling_terminal) {
            setsid();
            ioctl(STDIN_FILENO, TIOCSCTTY, 0);
        }
        for (int s : setup.ignored_signals) ::signal(s, SIG_IGN);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (setup.address_space_limit > 0) {
            rlimit limit{setup.address_space_limit, setup.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        // Every descriptor above 2 goes, so the child holds nothing of the
        // test's (the far ends of its ptys above all).
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (int fd : setup.copies_of_stdout)
            if (dup2(STDOUT_FILENO, fd) < 0) _exit(125);
        if (setup.umask_bits >= 0) umask(static_cast<mode_t>(setup.umask_bits));
        if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(125);
        if (setup.user != 0 && (setgroups(0, nullptr) != 0 || setgid(setup.user) != 0 || setuid(setup.user) != 0))
            _exit(125);
        execve(argv[0], argv.data(), env_pointers.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

LaunchedProgram::~LaunchedProgram() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void LaunchedProgram::collect(int timeout_ms) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = pollfd{out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = pollfd{err_fd_, POLLIN, 0};
    if (count > 0) poll(fds, count, timeout_ms);
    else if (timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    drain(out_fd_, out_);
    drain(err_fd_, err_);
    reap(false);
}

void LaunchedProgram::reap(bool block) {
    if (ended_) return;
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, block ? 0 : WNOHANG, &usage) != pid_) return;
    ended_ = true;
    status_ = status;
    peak_rss_kib_ = usage.ru_maxrss;
}

bool LaunchedProgram::running() {
    collect(0);
    return !ended_;
}

bool LaunchedProgram::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        collect(20);
    }
    collect(0);
    return true;
}

void LaunchedProgram::signal(int number) {
    if (!ended_) kill(pid_, number);
}

bool LaunchedProgram::exited_with(int code) const {
    return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code;
}

bool LaunchedProgram::ended_by(int signal_number) const {
    return ended_ && WIFSIGNALED(status_) && WTERMSIG(status_) == signal_number;
}

std::string LaunchedProgram::describe_end() const {
    if (!ended_) return "still running";
    if (WIFEXITED(status_)) return "exit code " + std::to_string(WEXITSTATUS(status_));
    return std::string("ended by signal ") + std::to_string(WTERMSIG(status_)) + " (" + strsignal(WTERMSIG(status_)) + ")";
}
