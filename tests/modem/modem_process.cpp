#include "modem_process.h"

#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

ModemProcess::ModemProcess(const std::string& directory, const std::vector<std::string>& arguments) {
    // A client writing to a modem that has hung up must see an error, not die.
    ::signal(SIGPIPE, SIG_IGN);
    stderr_path_ = directory + "/vantor-modem.stderr";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) throw std::runtime_error("cannot write " + stderr_path_);
    ChildLaunch launch;
    launch.argv = {VANTOR_MODEM_EXE};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.stdout_fd = out[1];
    launch.stderr_fd = err;
    std::string error;
    pid_ = launch_child(launch, error);
    ::close(out[1]);
    ::close(err);
    stdout_fd_ = out[0];
    if (pid_ < 0) throw std::runtime_error(error);
}

ModemProcess::~ModemProcess() {
    if (!status_ && pid_ > 0) end_child(pid_, SIGKILL);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

std::string ModemProcess::read_stdout_line(int timeout_ms) {
    std::string line;
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        pollfd p{stdout_fd_, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(end)) <= 0) return line;
        char c;
        if (::read(stdout_fd_, &c, 1) != 1) return line;
        if (c == '\n') return line;
        line += c;
    }
}

std::string ModemProcess::wait_for_file(const std::string& path, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        if (in && !text.str().empty()) return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

void ModemProcess::signal(int number) { ::kill(pid_, number); }

std::optional<int> ModemProcess::wait(int timeout_ms) {
    if (!status_) {
        const auto end = wait_child(pid_, std::chrono::milliseconds(timeout_ms));
        if (end) status_ = end->shell_status();
    }
    return status_;
}

std::string ModemProcess::stderr_text() const {
    std::ifstream in(stderr_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LineClient::~LineClient() { close(); }

void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int LineClient::connect_tcp(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int LineClient::open_pty(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

void LineClient::write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void LineClient::write(const std::string& text) { write(std::vector<uint8_t>(text.begin(), text.end())); }

std::vector<uint8_t> LineClient::read(size_t count, int timeout_ms) {
    std::vector<uint8_t> bytes;
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (bytes.size() < count) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(end)) <= 0) break;
        uint8_t buffer[256];
        ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

std::string LineClient::read_until(const std::string& text, int timeout_ms) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.find(text) == std::string::npos) {
        std::vector<uint8_t> one = read(1, remaining_ms(end));
        if (one.empty()) break;
        got += static_cast<char>(one[0]);
    }
    return got;
}

bool LineClient::wait_closed(int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(end)) <= 0) return false;
        uint8_t buffer[256];
        if (::read(fd_, buffer, sizeof buffer) <= 0) return true;
    }
}

std::optional<uint8_t> LineClient::stream(const std::vector<uint8_t>& image, uint32_t bit_rate, int timeout_ms) {
    // Sends in slices of about 5 ms of line time, like a UART behind a
    // batching bridge, and stops at XOFF until XON.
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t slice = std::max<size_t>(1, bit_rate / 10 / 200);
    size_t sent = 0;
    bool paused = false;
    auto line_time = std::chrono::microseconds(10'000'000ull * slice / bit_rate);
    while (Clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        int wait = sent < image.size() && !paused ? 0 : std::min(remaining_ms(end), 50);
        if (::poll(&p, 1, wait) > 0) {
            uint8_t b;
            if (::read(fd_, &b, 1) != 1) return std::nullopt;
            if (b == 0x13) paused = true;
            else if (b == 0x11) paused = false;
            else return b;
            continue;
        }
        if (sent < image.size() && !paused) {
            size_t n = std::min(slice, image.size() - sent);
            write(std::vector<uint8_t>(image.begin() + static_cast<long>(sent),
                                       image.begin() + static_cast<long>(sent + n)));
            sent += n;
            std::this_thread::sleep_for(line_time);
        }
    }
    return std::nullopt;
}
