// vantor-many: one vantor per port, all at once.
//
//     vantor-many [--jobs N] [--summary FILE] PORT... [-- DOS-OPTIONS...]
//
// Each port gets a vantor of its own with /Q /P and the DOS options given
// after "--", on the line the port names.  The board shows every port's
// phase and progress while they run; the table at the end gives each
// port's exit code and final status.  The exit code is 0 when every port
// was flashed, otherwise the number of ports that were not (at most 99);
// 120 for a command line vantor-many cannot use; 130 when a Ctrl-C stopped
// the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/exit_codes.h"
#include "common/output_file.h"
#include "common/standard_descriptors.h"
#include "many/port_list.h"
#include "many/port_run.h"
#include "many/run_summary.h"
#include "many/status_board.h"

namespace {

using vantor::many::PortRun;
using vantor::many::PortState;

constexpr int USAGE_EXIT_CODE = vantor::common::MANY_USAGE_EXIT_CODE;
constexpr int CTRL_C_EXIT_CODE = vantor::common::MANY_CTRL_C_EXIT_CODE;
constexpr int MOST_FAILURES_REPORTED = vantor::common::MANY_MOST_FAILURES_EXIT_CODE;
#ifndef VANTOR_VERSION
#define VANTOR_VERSION "unknown"
#endif
// The project's version, as the other three programs give it.
constexpr const char* VERSION = "vantor-many " VANTOR_VERSION;

int signal_pipe[2] = {-1, -1};

void on_signal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!write(signal_pipe[1], &number, 1);
    errno = saved;
}

bool catch_signals() {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // A signal ignored at start (nohup) stays ignored.
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// The vantor beside this program, as installed and as built; else the
// one on PATH.
std::string default_vantor() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string beside(self);
        beside = beside.substr(0, beside.rfind('/') + 1) + "vantor";
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    return "vantor";
}

std::string on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

class Runner {
public:
    Runner(std::vector<std::unique_ptr<PortRun>>& ports, vantor::many::StatusBoard& board, std::string vantor,
           std::vector<std::string> dos_options, size_t jobs)
        : ports_(ports), board_(board), vantor_(std::move(vantor)),
          dos_options_(std::move(dos_options)), jobs_(jobs) {}

    void run() {
        while (true) {
            start_ports();
            if (running() == 0 && !waiting()) break;
            wait_for_output();
            for (auto& port : ports_) port->reap_if_ended();
            board_.show(ports_);
        }
        board_.show(ports_);
    }

private:
    size_t running() const {
        return static_cast<size_t>(std::count_if(ports_.begin(), ports_.end(), [](const auto& port) {
            return port->state() == PortState::Running;
        }));
    }
    bool waiting() const {
        return std::any_of(ports_.begin(), ports_.end(),
                           [](const auto& port) { return port->state() == PortState::Waiting; });
    }

    void start_ports() {
        for (auto& port : ports_) {
            if (port->state() != PortState::Waiting) continue;
            if (stopping_) {
                port->skip("not started: the run was stopped");
                continue;
            }
            if (running() >= jobs_) break;
            port->start(vantor_, dos_options_);
        }
    }

    void wait_for_output() {
        std::vector<pollfd> fds{{signal_pipe[0], POLLIN, 0}};
        std::vector<PortRun*> owners{nullptr};
        for (auto& port : ports_) {
            for (int fd : port->descriptors()) {
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(port.get());
            }
        }
        if (poll(fds.data(), fds.size(), 250) <= 0) return;
        for (size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            if (owners[i] == nullptr) {
                take_signals();
            } else {
                owners[i]->take_output(fds[i].fd);
            }
        }
    }

    // Ctrl-C is passed to every vantor, which follows its own rule: at
    // once until its modem begins erasing, then only on the third press
    // within three seconds.  What is said here follows the same rule from
    // each port's phase.  Other terminating signals stop every vantor, which puts
    // its device back as it goes.
    void take_signals() {
        unsigned char number;
        while (read(signal_pipe[0], &number, 1) == 1) {
            stopping_ = true;
            if (number == SIGINT) ctrl_c_ = true;
            const int signal = number == SIGINT ? SIGINT : SIGTERM;
            const size_t downloading = static_cast<size_t>(std::count_if(
                ports_.begin(), ports_.end(), [](const auto& port) { return port->downloading(); }));
            for (auto& port : ports_) port->forward_signal(signal);
            if (signal != SIGINT || downloading == 0) {
                board_.say(ports_, "vantor-many: stopping; no further ports will be started");
                continue;
            }
            // The same count the vantors keep: a press more than three
            // seconds after the first of a series starts a new series.
            const auto now = std::chrono::steady_clock::now();
            if (presses_ == 0 || now - first_press_ > std::chrono::seconds(3)) {
                presses_ = 0;
                first_press_ = now;
            }
            if (++presses_ == 1) {
                board_.say(ports_, "vantor-many: " + std::to_string(downloading) +
                                       " download(s) in progress; stopping now leaves those modems "
                                       "without firmware. Press Ctrl-C twice more within 3 seconds "
                                       "to stop anyway. No further ports will be started.");
            } else {
                board_.say(ports_, "vantor-many: Ctrl-C " + std::to_string(presses_) + " of 3");
            }
        }
    }

public:
    // A Ctrl-C stopped the run: a port was stopped by it or never started.
    bool stopped_by_ctrl_c() const {
        return ctrl_c_ && std::any_of(ports_.begin(), ports_.end(), [](const auto& port) {
                   return port->state() == PortState::NotStarted ||
                          (port->state() == PortState::Ended && port->exit_code() == CTRL_C_EXIT_CODE);
               });
    }

private:
    std::vector<std::unique_ptr<PortRun>>& ports_;
    vantor::many::StatusBoard& board_;
    std::string vantor_;
    std::vector<std::string> dos_options_;
    size_t jobs_;
    bool stopping_ = false;
    bool ctrl_c_ = false;
    int presses_ = 0;
    std::chrono::steady_clock::time_point first_press_;
};

// Through the shared output helper: a device or FIFO is written straight,
// a link through to its file, anything else replaced whole or not at all.
bool write_summary(const std::string& path, const std::string& text, std::string& error) {
    return vantor::common::write_output_file(path, text, vantor::common::Durability::normal, error);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor must not be
    // taken by a pipe to a vantor.
    if (!vantor::common::open_closed_standard_descriptors()) return USAGE_EXIT_CODE;
    // Everything after "--" is the DOS options, passed on to every vantor.
    std::vector<std::string> dos_options;
    int own_argc = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            own_argc = i;
            dos_options.assign(argv + i + 1, argv + argc);
            break;
        }
    }

    CLI::App app{"vantor-many: flashes many modems at once, one vantor per port.\n"
                 "Ports are serial:PATH, tcp:HOST:PORT or a device path; quote a pattern such as\n"
                 "'/dev/ttyUSB*' so that vantor-many expands it. DOS options for every vantor\n"
                 "follow \"--\" (each vantor also gets /Q /P).\n"
                 "Exit code: 0 when every port was flashed, else the number of ports that were\n"
                 "not (at most 99); 120 for a bad command line; 130 when a Ctrl-C stopped the run.\n"
                 "Ctrl-C keeps vantor's rule: before any modem has begun erasing it stops every\n"
                 "port at once; once one has, a first press only warns and two more within 3\n"
                 "seconds stop anyway. No further ports are started after a Ctrl-C."};
    std::vector<std::string> port_arguments;
    size_t jobs = 0;
    std::string summary_path;
    std::string vantor = default_vantor();
    bool version = false;
    app.add_option("ports", port_arguments, "ports to flash")->required();
    app.add_option("-j,--jobs", jobs, "how many ports run at once (default: all)")
        ->check(CLI::PositiveNumber);
    app.add_option("--summary", summary_path, "write the final table as JSON to this file");
    app.add_option("--vantor", vantor, "the vantor program to run (default: the one beside vantor-many)");
    app.add_flag("--version", version, "print the version and exit");
    try {
        app.parse(own_argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (version) {
            std::printf("%s\n", VERSION);
            return 0;
        }
        app.exit(e);
        return USAGE_EXIT_CODE;
    }
    if (version) {
        std::printf("%s\n", VERSION);
        return 0;
    }
    const std::string vantor_path = on_path(vantor);
    if (vantor_path.empty() || access(vantor_path.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "vantor-many: cannot find the vantor program \"%s\" (use --vantor PATH)\n",
                     vantor.c_str());
        return USAGE_EXIT_CODE;
    }
    const unsigned long bit_rate = vantor::many::bit_rate_of_options(dos_options);
    if (!catch_signals()) {
        std::fprintf(stderr, "vantor-many: cannot set up signal handling: %s\n", std::strerror(errno));
        return USAGE_EXIT_CODE;
    }

    std::vector<std::unique_ptr<PortRun>> ports;
    for (vantor::many::PortTarget& target : vantor::many::expand_ports(port_arguments)) {
        ports.push_back(std::make_unique<PortRun>(std::move(target)));
    }
    vantor::many::StatusBoard board(stdout, isatty(STDOUT_FILENO) != 0);
    // More ports at once than there are descriptors for would fail them
    // for want of a pipe: the rest wait their turn.
    size_t at_once = jobs == 0 ? ports.size() : jobs;
    const size_t allowed = vantor::many::ports_the_descriptors_allow();
    if (allowed == 0) {
        std::fprintf(stderr, "vantor-many: no file descriptors are left to start a vantor with\n");
        return USAGE_EXIT_CODE;
    }
    if (at_once > allowed) {
        std::fprintf(stderr, "vantor-many: %zu ports at a time, as many as the open-files limit allows\n", allowed);
        at_once = allowed;
    }
    Runner runner(ports, board, vantor_path, dos_options, at_once);
    runner.run();
    vantor::many::print_final_table(stdout, ports);

    const long failures = std::count_if(ports.begin(), ports.end(), [](const auto& port) {
        return port->state() != PortState::Ended || port->exit_code() != 0;
    });
    const int exit_code = runner.stopped_by_ctrl_c()
                              ? CTRL_C_EXIT_CODE
                              : static_cast<int>(std::min<long>(failures, MOST_FAILURES_REPORTED));
    std::string error;
    if (!summary_path.empty() &&
        !write_summary(summary_path, vantor::many::run_summary_json(ports, bit_rate, exit_code), error)) {
        std::fprintf(stderr, "vantor-many: cannot write the summary to %s: %s\n", summary_path.c_str(),
                     error.c_str());
        return exit_code == 0 ? vantor::common::MANY_SUMMARY_NOT_WRITTEN_EXIT_CODE : exit_code;
    }
    return exit_code;
}
