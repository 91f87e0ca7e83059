#include "program/progress_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/progress_report.h"
#include "devices/clock.h"
#include "program/ctrl_c_stop.h"
#include "seams/program_run.h"

namespace vantor::pc {
namespace {

constexpr Nanoseconds REPORT_INTERVAL = 200'000'000;

class ProgressTap : public LineEndpoint {
public:
    ProgressTap(int fd, LineEndpoint* inner) : fd_(fd), inner_(inner), started_(clock_now()) {
        report(clock_now());
        schedule_next_report();
        ctrl_c_on_stake([this] { report(clock_now()); });
    }
    ~ProgressTap() override {
        ctrl_c_on_stake(nullptr);
        clock_cancel(next_report_);
    }

    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override {
        // Dated by the byte's own end on the line, which a late-running
        // real-time event would otherwise blur.
        const Nanoseconds ended_at = line_byte_ended_at();
        follow_flow_control(ended_at);
        if (streaming_ && ++sent_ == total()) report(ended_at);  // the image's last byte
        if (inner_) inner_->line_byte_from_pc(byte, bit_rate);
    }
    void line_settings_changed(uint32_t bit_rate, uint8_t lcr) override {
        if (inner_) inner_->line_settings_changed(bit_rate, lcr);
    }
    void line_control_changed(bool dtr, bool rts) override {
        if (inner_) inner_->line_control_changed(dtr, rts);
    }
    Nanoseconds line_transmit_hold() override { return inner_ ? inner_->line_transmit_hold() : 0; }
    void line_flow_control_changed(bool active) override {
        if (inner_) inner_->line_flow_control_changed(active);
    }

private:
    // An image's stream begins when the program switches flow control on
    // and ends when it switches it off again.
    void follow_flow_control(Nanoseconds at) {
        const bool on = run_streaming_image();
        if (on == streaming_) return;
        streaming_ = on;
        if (on) {
            ++streams_;
            sent_ = 0;
        }
        report(at);
    }

    unsigned long total() const {
        if (streams_ == 1) return run_loader_bytes();
        if (streams_ >= 2) return run_code_bytes();
        return 0;
    }

    const char* phase() const {
        if (streams_ == 0) return ctrl_c_modem_at_stake() ? "erasing" : "handshake";
        if (!streaming_) return streams_ == 1 ? "reset" : "ended";
        if (sent_ >= total()) return "verdict";
        return streams_ == 1 ? "loader" : "code";
    }

    void report(Nanoseconds at) {
        if (fd_ < 0) return;
        const double seconds = static_cast<double>(at > started_ ? at - started_ : 0) / 1e9;
        const unsigned long sent = sent_ < total() ? sent_ : total();
        const std::string line = common::format_progress_report({phase(), sent, total(), seconds});
        // Best effort: a reader that is behind loses a report, never the
        // run.  The descriptor's description may be shared (the caller's
        // standard output), so it is not made non-blocking: a report goes
        // out only when the descriptor has room for it now.  A report is
        // far shorter than the room a pipe or socket must have before it
        // says it can be written.
        if (line.empty()) return;
        pollfd ready{fd_, POLLOUT, 0};
        if (poll(&ready, 1, 0) != 1) return;
        if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            fd_ = -1;
            return;
        }
        if (write(fd_, line.data(), line.size()) < 0 && errno == EPIPE) fd_ = -1;
    }

    void schedule_next_report() {
        next_report_ = clock_schedule_in(REPORT_INTERVAL, [this] {
            follow_flow_control(clock_now());
            if (fd_ >= 0) report(clock_now());
            schedule_next_report();
        });
    }

    int fd_;
    LineEndpoint* inner_;
    Nanoseconds started_;
    EventId next_report_{};
    bool streaming_ = false;
    unsigned streams_ = 0;
    unsigned long sent_ = 0;
};

// A line of the run's start or end: these are few and the reader relies
// on them, so a reader that is behind is waited for a little.
void write_whole_line(int fd, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    size_t done = 0;
    while (fd >= 0 && done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left.count() <= 0) return;
        pollfd ready{fd, POLLOUT, 0};
        poll(&ready, 1, static_cast<int>(left.count()) + 1);
    }
}

// Text on one line of the feed: a line break inside would end it early.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

void progress_feed_firmware(int fd, const std::string& source, const common::FirmwareFigures& f) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "firmware loader_bytes=%u code_bytes=%u code_blocks=%u loader_crc=0x%04X code_crc=0x%04X "
                  "loader_flash_check=0x%04X code_flash_check=0x%04X\n",
                  static_cast<unsigned>(f.loader_bytes), static_cast<unsigned>(f.code_bytes),
                  static_cast<unsigned>(f.code_blocks), f.loader_crc, f.code_crc, f.loader_flash_check,
                  f.code_flash_check);
    write_whole_line(fd, line + ("firmware-source " + one_line(source) + "\n"));
}

void progress_feed_end(int fd, int exit_code, const std::string& message, const std::string& hint) {
    std::string text = "end exit=" + std::to_string(exit_code) + "\n";
    if (!message.empty()) text += "message " + one_line(message) + "\n";
    if (!hint.empty()) {
        const std::string prefix = "hint: ";
        text += "hint " + one_line(hint.rfind(prefix, 0) == 0 ? hint.substr(prefix.size()) : hint) + "\n";
    }
    write_whole_line(fd, text);
}

std::string progress_feed_status_message(int status) { return run_status_message(status); }

std::unique_ptr<LineEndpoint> progress_feed_start(int fd, LineEndpoint* endpoint) {
    return std::make_unique<ProgressTap>(fd, endpoint);
}

bool progress_feed_fd_from_environment(int& fd, std::string& error) {
    fd = -1;
    const char* text = std::getenv(PROGRESS_FD_VARIABLE);
    if (text == nullptr) return true;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 3 || value > 65535) {
        error = "VANTOR_PROGRESS_FD: expected the number of an open file descriptor above 2, got \"" +
                std::string(text) + "\"";
        return false;
    }
    if (fcntl(static_cast<int>(value), F_GETFD) < 0) {
        error = "VANTOR_PROGRESS_FD: descriptor " + std::string(text) + " is not open";
        return false;
    }
    fd = static_cast<int>(value);
    return true;
}

}  // namespace vantor::pc
