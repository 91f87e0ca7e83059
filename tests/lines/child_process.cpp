#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (extra.count(name)) continue;
        entries.push_back(entry);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

void read_into(int& fd, std::string& into) {
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return;
        close(fd);  // end of output
        fd = -1;
        return;
    }
}

}  // namespace

ChildProcess::ChildProcess(const Setup& setup) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes for a child process");
    }
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls.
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
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
            dup2(err[1], STDERR_FILENO) < 0) {
            _exit(125);
        }
        if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(125);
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

ChildProcess::~ChildProcess() {
    if (!ended_) kill_now(SIGKILL);
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::collect(int timeout_ms) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = pollfd{out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = pollfd{err_fd_, POLLIN, 0};
    if (count > 0) {
        poll(fds, count, timeout_ms);
    } else if (timeout_ms > 0) {
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    }
    read_into(out_fd_, out_);
    read_into(err_fd_, err_);
    reap(false);
}

void ChildProcess::reap(bool block) {
    if (ended_) return;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done != pid_) return;
    ended_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit,
                                   bool on_stderr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string& where = on_stderr ? err_ : out_;
        if (where.find(text) != std::string::npos) return true;
        if (ended_ && out_fd_ < 0 && err_fd_ < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        collect(50);
    }
}

bool ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        collect(50);
    }
    // What the child wrote last.
    collect(0);
    return true;
}

void ChildProcess::signal_now(int signal) {
    if (!ended_) kill(pid_, signal);
}

void ChildProcess::kill_now(int signal) {
    if (ended_) return;
    kill(pid_, signal);
    reap(true);
    collect(0);
}

void ChildProcess::send_signal(int signal) const {
    if (!ended_ && pid_ > 0) kill(pid_, signal);
}
