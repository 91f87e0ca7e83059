#include "modem_process.h"

#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace support {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

namespace {

// A port number once the whole file has been written: the modem writes it
// and its line end in one go, but a reader may come in between.
int port_in(const fs::path& file) {
    std::string text = read_whole_file(file);
    if (text.empty() || text.back() != '\n') {
        return 0;
    }
    int port = 0;
    std::istringstream(text) >> port;
    return port;
}

// The first line the modem printed, once it is whole: its pty's path.
std::string first_line_in(const fs::path& file) {
    const std::string text = read_whole_file(file);
    const size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace

ModemProcess::ModemProcess(const std::vector<std::string>& settings, ModemLink link) {
    try {
        folder_.emplace("vantor-modem");
    } catch (const std::system_error& e) {
        problem_ = "no directory for vantor-modem: " + e.code().message();
        return;
    }
    directory_ = folder_->path();
    std::vector<std::string> args = {VANTOR_MODEM_EXE};
    if (link == ModemLink::tcp) {
        args.insert(args.end(), {"--port", "0", "--port-file", (directory_ / "port").string()});
    } else {
        args.push_back("--pty");
    }
    args.insert(args.end(), {"--once",
                             // The emulators connect once, at their start.
                             "--idle-timeout", "0",
                             "--summary", summary_path().string(),
                             "--flash-out", flash_path().string(),
                             "--log", log_path().string()});
    args.insert(args.end(), settings.begin(), settings.end());
    const std::string errors_file = (directory_ / "stderr.txt").string();
    const int err = open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) {
        problem_ = "cannot write " + errors_file + ": " + std::error_code(errno, std::generic_category()).message();
        return;
    }
    // With --pty the modem prints its terminal's path on standard output.
    const fs::path printed = directory_ / "stdout.txt";
    const int out = link == ModemLink::pty
                        ? open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                        : err;
    if (out < 0) {
        problem_ = "cannot write " + printed.string() + ": " + std::error_code(errno, std::generic_category()).message();
        close(err);
        return;
    }

    // A test process that dies (a ctest time-out) takes the modem with it.
    ChildLaunch launch;
    launch.argv = args;
    launch.stdout_fd = out;
    launch.stderr_fd = err;
    std::string error;
    pid_ = launch_child(launch, error);
    close(err);
    if (out != err) close(out);
    if (pid_ < 0) {
        problem_ = "vantor-modem could not be started: " + error;
        return;
    }
    // The port file or the pty's path appears once the modem listens; a
    // loaded machine may take a while to start it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto ready = [&] {
        if (link == ModemLink::tcp) port_ = port_in(directory_ / "port");
        else pty_ = first_line_in(printed);
        return port_ != 0 || !pty_.empty();
    };
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
            break;
        }
        if (wait_child(pid_, 0ms)) {
            pid_ = -1;
            problem_ = "vantor-modem ended before it listened:\n" + errors();
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (port_ == 0 && pty_.empty()) {
        problem_ = "vantor-modem did not report where it listens within 20 s";
    }
}

ModemProcess::~ModemProcess() {
    finish(0ms);
    // Either tier's setting keeps the modem's files for a look afterwards.
    const bool keep = std::getenv("VANTOR_KEEP_DOSBOX_DIRS") != nullptr ||
                      std::getenv("VANTOR_KEEP_STAND_DIRS") != nullptr;
    if (folder_ && keep) folder_->keep();
}

bool ModemProcess::finish(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return true;
    }
    if (wait_child(pid_, grace)) {
        pid_ = -1;
        return true;
    }
    kill(pid_, SIGTERM);
    // It writes its files on SIGTERM; a modem that does not end even then
    // is killed.
    if (!wait_child(pid_, 10s)) end_child(pid_, SIGKILL);
    pid_ = -1;
    return false;
}

std::string ModemProcess::log() const { return read_whole_file(log_path()); }

std::string ModemProcess::errors() const { return read_whole_file(directory_ / "stderr.txt"); }

}  // namespace support
