#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

ChildEnd end_of(int status) {
    ChildEnd end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return end;
}

// In the child, after fork: only async-signal-safe calls from here on.
[[noreturn]] void run_child(const ChildLaunch& launch, pid_t parent, char* const* argv, char* const* envp) {
    // A test process that dies takes the child with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    const int in = launch.stdin_fd >= 0 ? launch.stdin_fd : null;
    const int out = launch.stdout_fd >= 0 ? launch.stdout_fd : null;
    const int err = launch.stderr_fd >= 0 ? launch.stderr_fd : null;
    if (null < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
        _exit(125);
    }
    if (launch.controlling_terminal && (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0)) _exit(125);
    if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(125);
    // As from a shell: a test that ignores SIGPIPE does not hand that on.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv, envp);
    const char* why = std::strerror(errno);
    const char prefix[] = "cannot run ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, argv[0], std::strlen(argv[0]));
    (void)!write(STDERR_FILENO, ": ", 2);
    (void)!write(STDERR_FILENO, why, std::strlen(why));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(127);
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

pid_t launch_child(const ChildLaunch& launch, std::string& error) {
    if (launch.argv.empty()) {
        error = "no program to run";
        return -1;
    }
    // Everything the child needs is made before fork.
    std::vector<char*> argv;
    for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (launch.environment) {
        for (const auto& e : *launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
    } else {
        for (char** e = environ; *e; ++e) envp.push_back(*e);
    }
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) run_child(launch, parent, argv.data(), envp.data());
    if (pid < 0) error = "cannot start " + launch.argv[0] + ": " + std::strerror(errno);
    return pid;
}

std::optional<ChildEnd> wait_child(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return end_of(status);
        if (done < 0 && errno != EINTR) return ChildEnd{};  // not our child (any more)
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ChildEnd end_child(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ChildEnd{};
    }
    return end_of(status);
}

ChildProcess::ChildProcess(const Setup& setup) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes for a child process");
    }
    ChildLaunch launch;
    launch.argv = setup.argv;
    launch.environment = child_environment(setup.environment);
    launch.directory = setup.directory;
    launch.stdout_fd = out[1];
    launch.stderr_fd = err[1];
    std::string error;
    pid_ = launch_child(launch, error);
    close(out[1]);
    close(err[1]);
    if (pid_ < 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error(error);
    }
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
    reap();
}

void ChildProcess::reap() {
    if (ended_) return;
    const std::optional<ChildEnd> end = wait_child(pid_, std::chrono::milliseconds(0));
    if (!end) return;
    ended_ = true;
    exit_code_ = end->shell_status();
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

void ChildProcess::send_signal(int signal) const {
    if (!ended_ && pid_ > 0) kill(pid_, signal);
}

void ChildProcess::signal_now(int signal) {
    if (!ended_) kill(pid_, signal);
}

void ChildProcess::kill_now(int signal) {
    if (ended_) return;
    ended_ = true;
    exit_code_ = end_child(pid_, signal).shell_status();
    collect(0);
}
