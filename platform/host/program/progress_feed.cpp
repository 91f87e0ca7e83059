#include "program/progress_feed.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/clock.h"
#include "payload/image.h"
#include "serial/serial_link.h"

namespace vantor::pc {
namespace {

constexpr Nanoseconds REPORT_INTERVAL = 200'000'000;

unsigned long code_image_length() {
    unsigned long total = 0;
    for (uint16_t i = 0; i < CODE_BLOCK_COUNT; ++i) total += CODE_IMAGE[i].length;
    return total;
}

class ProgressTap : public LineEndpoint {
public:
    ProgressTap(int fd, LineEndpoint* inner) : fd_(fd), inner_(inner), started_(clock_now()) {
        report(clock_now());
        schedule_next_report();
    }
    ~ProgressTap() override { clock_cancel(next_report_); }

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
        const bool on = serial_link.flow_control_active != 0;
        if (on == streaming_) return;
        streaming_ = on;
        if (on) {
            ++streams_;
            sent_ = 0;
        }
        report(at);
    }

    unsigned long total() const {
        if (streams_ == 1) return LOADER_IMAGE_LENGTH;
        if (streams_ >= 2) return code_image_length();
        return 0;
    }

    const char* phase() const {
        if (streams_ == 0) return "handshake";
        if (!streaming_) return streams_ == 1 ? "reset" : "ended";
        if (sent_ >= total()) return "verdict";
        return streams_ == 1 ? "loader" : "code";
    }

    void report(Nanoseconds at) {
        if (fd_ < 0) return;
        char line[128];
        const double seconds = static_cast<double>(at > started_ ? at - started_ : 0) / 1e9;
        const unsigned long sent = sent_ < total() ? sent_ : total();
        const int n = std::snprintf(line, sizeof line, "phase=%s sent=%lu total=%lu seconds=%.3f\n",
                                    phase(), sent, total(), seconds);
        // Best effort: a reader that is behind loses a report, never the run.
        if (n > 0 && write(fd_, line, static_cast<size_t>(n)) < 0 && errno == EPIPE) fd_ = -1;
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

}  // namespace

std::unique_ptr<LineEndpoint> progress_feed_start(int fd, LineEndpoint* endpoint) {
    // Reports must never hold up the machine's time.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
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
