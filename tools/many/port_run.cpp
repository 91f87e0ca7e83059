#include "many/port_run.h"

#include "common/exit_codes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

namespace vantor::many {
namespace {

// The descriptor the child's progress feed is written to.
constexpr int CHILD_PROGRESS_FD = 3;

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// "NAME" of a signal that ended a child, for its status.
std::string signal_name(int number) {
    switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGKILL: return "SIGKILL";
    case SIGQUIT: return "SIGQUIT";
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    default: return "signal " + std::to_string(number);
    }
}

// The words after the first, "key=value" each, of a feed line.
std::map<std::string, std::string> fields_of(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    words >> word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

// In the child, after fork: the descriptors in place, then exec.  Only
// async-signal-safe calls until exec.
[[noreturn]] void exec_child(const std::string& vantor, const std::vector<std::string>& arguments,
                             int out, int err, int progress) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0 || dup2(progress, CHILD_PROGRESS_FD) < 0) {
        _exit(common::MANY_EXEC_FAILED_EXIT_CODE);
    }
    // Nothing vantor-many was given goes on to vantor, however high its
    // number.
    if (close_range(CHILD_PROGRESS_FD + 1, ~0U, 0) != 0) {
        for (int fd = CHILD_PROGRESS_FD + 1; fd < 65536; ++fd) close(fd);
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // In a process group of its own the child is never the terminal's
    // foreground: a terminal setting or read would stop it, and nothing
    // would ever continue it.  Ignored, the setting goes through and the
    // read fails.
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    setenv("VANTOR_PROGRESS_FD", "3", 1);
    execv(vantor.c_str(), argv.data());
    const char message[] = "vantor-many: cannot start vantor\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(common::MANY_EXEC_FAILED_EXIT_CODE);
}

// Read ends vantor-many keeps per running port; as many write ends again
// are open while one starts.
constexpr size_t DESCRIPTORS_PER_PORT = 3;
// Kept free for what the run opens besides (the summary, /dev/null).
constexpr size_t DESCRIPTORS_SPARE = 8;

size_t descriptors_open() {
    size_t open_now = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') ++open_now;
        closedir(folder);
        return open_now - 1;  // the listing's own
    }
    for (int fd = 0; fd < 65536; ++fd)
        if (fcntl(fd, F_GETFD) >= 0) ++open_now;
    return open_now;
}

}  // namespace

size_t ports_the_descriptors_allow() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const size_t most = static_cast<size_t>(limit.rlim_cur);
    const size_t taken = descriptors_open() + DESCRIPTORS_SPARE + DESCRIPTORS_PER_PORT;
    return most > taken ? (most - taken) / DESCRIPTORS_PER_PORT : 0;
}

PortRun::~PortRun() {
    if (state_ == PortState::Running && pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(progress_fd_);
}

void PortRun::start(const std::string& vantor, const std::vector<std::string>& dos_options) {
    started_ = ended_ = std::chrono::steady_clock::now();
    started_at_ = ended_at_ = std::chrono::system_clock::now();
    if (!target_.problem.empty()) {
        problem_ = target_.problem;
        exit_code_ = common::SERIAL_DEVICE_MISSING_EXIT_CODE;  // as vantor's own
        state_ = PortState::Ended;
        return;
    }
    int out[2], err[2], progress[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        problem_ = std::string("cannot make a pipe: ") + std::strerror(errno);
        exit_code_ = common::MANY_NOT_STARTED_EXIT_CODE;
        state_ = PortState::Ended;
        return;
    }
    const bool err_made = pipe2(err, O_CLOEXEC) == 0;
    if (!err_made || pipe2(progress, O_CLOEXEC) != 0) {
        problem_ = std::string("cannot make a pipe: ") + std::strerror(errno);
        exit_code_ = common::MANY_NOT_STARTED_EXIT_CODE;
        state_ = PortState::Ended;
        for (int fd : {out[0], out[1]}) close(fd);
        if (err_made) {
            for (int fd : {err[0], err[1]}) close(fd);
        }
        return;
    }
    std::vector<std::string> arguments{vantor, "--line=" + target_.line, "/Q", "/P"};
    arguments.insert(arguments.end(), dos_options.begin(), dos_options.end());
    pid_ = fork();
    if (pid_ == 0) exec_child(vantor, arguments, out[1], err[1], progress[1]);
    close(out[1]);
    close(err[1]);
    close(progress[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    progress_fd_ = progress[0];
    if (pid_ < 0) {
        problem_ = std::string("cannot start vantor: ") + std::strerror(errno);
        exit_code_ = common::MANY_NOT_STARTED_EXIT_CODE;
        state_ = PortState::Ended;
        close_fd(out_fd_);
        close_fd(err_fd_);
        close_fd(progress_fd_);
        return;
    }
    // Also from here, so a signal forwarded at once finds the group.
    setpgid(pid_, pid_);
    state_ = PortState::Running;
}

void PortRun::skip(const std::string& why) {
    problem_ = why;
    state_ = PortState::NotStarted;
}

std::vector<int> PortRun::descriptors() const {
    std::vector<int> fds;
    for (int fd : {out_fd_, err_fd_, progress_fd_}) {
        if (fd >= 0) fds.push_back(fd);
    }
    return fds;
}

void PortRun::take_output(int fd) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        if (fd == out_fd_) close_fd(out_fd_);
        if (fd == err_fd_) close_fd(err_fd_);
        if (fd == progress_fd_) close_fd(progress_fd_);
        return;
    }
    const std::string text(buffer, static_cast<size_t>(n));
    // vantor's standard output is read only to keep it flowing; of its
    // standard error the tail is kept, for a child that ends without a
    // word on its feed.
    if (fd == err_fd_) {
        err_tail_ += text;
        if (err_tail_.size() > ERR_TAIL_KEPT) err_tail_.erase(0, err_tail_.size() - ERR_TAIL_KEPT);
    }
    if (fd == progress_fd_) take_progress(text);
}

void PortRun::take_progress(const std::string& text) {
    progress_text_ += text;
    size_t newline;
    while ((newline = progress_text_.find('\n')) != std::string::npos) {
        const std::string line = progress_text_.substr(0, newline);
        ProgressReport report;
        if (take_outcome_line(line)) {
            // the run's start or end, not a report
        } else if (common::parse_progress_report(line, report)) {
            const bool stream = report.phase == "loader" || report.phase == "code";
            if (stream && report.phase != progress_.phase) stream_started_ = report.seconds;
            if (report.phase == "code" && code_started_ < 0) code_started_ = report.seconds;
            const bool code_stream = report.phase == "code" || report.phase == "verdict";
            if (code_stream && code_started_ >= 0 && code_ended_ < 0) {
                code_bytes_ = report.sent;
                if (report.sent >= report.total) code_ended_ = report.seconds;
            }
            progress_ = report;
        }
        progress_text_.erase(0, newline + 1);
    }
}

bool PortRun::take_outcome_line(const std::string& line) {
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = word.size() < line.size() ? line.substr(word.size() + 1) : "";
    if (word == "firmware") {
        firmware_ = fields_of(line);
    } else if (word == "firmware-source") {
        firmware_["source"] = rest;
    } else if (word == "message") {
        message_ = rest;
    } else if (word == "hint") {
        hint_ = rest;
    } else if (word != "end") {
        return false;
    }
    return true;
}

void PortRun::reap_if_ended() {
    if (state_ != PortState::Running || !descriptors().empty()) return;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : common::SIGNAL_EXIT_CODE_BASE + WTERMSIG(status);
    ended_ = std::chrono::steady_clock::now();
    ended_at_ = std::chrono::system_clock::now();
    state_ = PortState::Ended;
}

void PortRun::forward_signal(int signal) const {
    if (state_ != PortState::Running || pid_ <= 0) return;
    kill(pid_, signal);
    // A stopped child takes a signal only once it runs again.
    kill(pid_, SIGCONT);
}

bool PortRun::downloading() const {
    if (state_ != PortState::Running) return false;
    // vantor's own rule: from the first erase until the download ends.
    const std::string& phase = progress_.phase;
    return phase == "erasing" || phase == "loader" || phase == "reset" || phase == "code" || phase == "verdict";
}

std::string PortRun::status_text() const {
    if (!problem_.empty()) return problem_;
    if (state_ != PortState::Ended) return "";
    // What vantor said on its feed as it ended: its final message and the
    // host's hint, never a line of output that happened to come last.
    if (!message_.empty()) return hint_.empty() ? message_ : message_ + "; hint: " + hint_;
    if (exit_code_ > common::SIGNAL_EXIT_CODE_BASE && exit_code_ < common::SIGNAL_EXIT_CODE_BASE + 32)
        return "ended by " + signal_name(exit_code_ - common::SIGNAL_EXIT_CODE_BASE);
    // No vantor, or one that could not say: what it last wrote on standard
    // error, after the exit code.
    std::string text = "ended with exit code " + std::to_string(exit_code_) + " and no final message";
    std::string last = err_tail_;
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
    last.erase(0, last.find_last_of('\n') == std::string::npos ? 0 : last.find_last_of('\n') + 1);
    if (!last.empty()) text += ": " + last;
    return text;
}

double PortRun::seconds() const {
    if (state_ == PortState::Waiting || state_ == PortState::NotStarted) return 0;
    const auto end = state_ == PortState::Ended ? ended_ : std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - started_).count();
}

double PortRun::stream_bytes_per_second() const {
    const bool stream = progress_.phase == "loader" || progress_.phase == "code";
    const double span = progress_.seconds - stream_started_;
    if (!stream || stream_started_ < 0 || span <= 0) return 0;
    return static_cast<double>(progress_.sent) / span;
}

double PortRun::code_bytes_per_second() const {
    if (code_started_ < 0) return 0;
    const double until = code_ended_ >= 0 ? code_ended_ : progress_.seconds;
    const double span = until - code_started_;
    return span > 0 ? static_cast<double>(code_bytes_) / span : 0;
}

double PortRun::line_use(unsigned long bit_rate) const {
    if (bit_rate == 0) return 0;
    // 8N1: ten bits on the line per byte.
    return code_bytes_per_second() * 10.0 / static_cast<double>(bit_rate);
}

}  // namespace vantor::many
