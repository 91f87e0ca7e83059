#include "lines/stream_endpoint.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bios/host_messages.h"

namespace vantor::pc {

namespace {

constexpr uint8_t LCR_WORD_LENGTH = 0x03;  // data bits - 5
constexpr uint8_t LCR_TWO_STOP_BITS = 0x04;
constexpr uint8_t LCR_PARITY = 0x08;

constexpr Nanoseconds BACKLOG_RETRY_INTERVAL = NANOSECONDS_PER_MILLISECOND;
constexpr size_t READ_CHUNK = 1024;

}  // namespace

Nanoseconds stream_frame_time(uint32_t bit_rate, uint8_t lcr) {
    if (bit_rate == 0) return 0;
    // Counted in half bits so that 1.5 stop bits come out exactly.
    const unsigned data_bits = 5u + (lcr & LCR_WORD_LENGTH);
    const unsigned bits = 1 + data_bits + ((lcr & LCR_PARITY) ? 1 : 0);
    unsigned stop_halves = 2;
    if (lcr & LCR_TWO_STOP_BITS) stop_halves = data_bits == 5 ? 3 : 4;
    const uint64_t half_bits = 2 * bits + stop_halves;
    const uint64_t denominator = 2ull * bit_rate;
    return (half_bits * NANOSECONDS_PER_SECOND + denominator / 2) / denominator;
}

StreamEndpoint::StreamEndpoint(int fd, std::string description)
    : fd_(fd), description_(std::move(description)), receive_spacing_(line_frame_time(115200)) {
    watch();
}

StreamEndpoint::~StreamEndpoint() { shut_down(); }

void StreamEndpoint::shut_down() {
    clock_cancel(delivery_event_);
    delivery_event_ = NO_EVENT;
    clock_cancel(backlog_retry_);
    backlog_retry_ = NO_EVENT;
    if (fd_ < 0) return;
    flush_backlog(false);
    if (fd_ >= 0) close_descriptor(true);
}

void StreamEndpoint::line_byte_from_pc(uint8_t byte, uint32_t bit_rate) {
    (void)bit_rate;  // the descriptor's far end keeps its own rate, or none
    if (fd_ < 0) return;  // pulled out: the byte vanishes
    if (backlog_.size() >= TRANSMIT_BACKLOG_LIMIT) {
        ++bytes_dropped_;
        if (!overflow_reported_) {
            overflow_reported_ = true;
            host_message("the " + description_ +
                         " has stopped taking bytes; bytes sent to it are being dropped");
        }
        return;
    }
    backlog_.push_back(byte);
    flush_backlog(true);
}

void StreamEndpoint::line_settings_changed(uint32_t bit_rate, uint8_t lcr) {
    const Nanoseconds spacing = stream_frame_time(bit_rate, lcr);
    if (spacing == 0 || spacing == receive_spacing_) return;
    receive_spacing_ = spacing;
    // A byte waiting for its turn at the old rate (at power-on the UART's
    // divisor gives under 2 bit/s) arrives at the new one.
    if (clock_is_scheduled(delivery_event_)) {
        clock_cancel(delivery_event_);
        delivery_event_ = NO_EVENT;
        schedule_delivery();
    }
}

ssize_t StreamEndpoint::write_some(const uint8_t* bytes, size_t count) {
    return ::write(fd_, bytes, count);
}

void StreamEndpoint::watch() {
    if (fd_ < 0 || watching_) return;
    watching_ = true;
    clock_watch_fd(fd_, [this] { on_readable(); });
}

void StreamEndpoint::on_readable() {
    if (fd_ < 0) return;
    const size_t room = RECEIVE_QUEUE_LIMIT - receive_queue_.size();
    if (room == 0) {
        // Full: a read of nothing would look like the end of the stream.
        clock_unwatch_fd(fd_);
        watching_ = false;
        return;
    }
    uint8_t buffer[READ_CHUNK];
    const ssize_t got = ::read(fd_, buffer, room < READ_CHUNK ? room : READ_CHUNK);
    if (got > 0) {
        bytes_read_ += static_cast<uint64_t>(got);
        const Nanoseconds now = clock_now();
        for (ssize_t i = 0; i < got; ++i) receive_queue_.push_back(Arriving{buffer[i], now});
        if (receive_queue_.size() >= RECEIVE_QUEUE_LIMIT) {
            // Let the kernel hold the rest until the UART has caught up.
            clock_unwatch_fd(fd_);
            watching_ = false;
        }
        schedule_delivery();
        return;
    }
    if (got == 0) {
        lose_link("it closed the connection");
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    lose_link(std::strerror(errno));
}

void StreamEndpoint::flush_backlog(bool may_retry) {
    while (fd_ >= 0 && !backlog_.empty()) {
        // The deque's first contiguous run.
        uint8_t chunk[READ_CHUNK];
        size_t count = 0;
        for (auto it = backlog_.begin(); it != backlog_.end() && count < sizeof chunk; ++it) {
            chunk[count++] = *it;
        }
        const ssize_t sent = write_some(chunk, count);
        if (sent > 0) {
            bytes_written_ += static_cast<uint64_t>(sent);
            backlog_.erase(backlog_.begin(), backlog_.begin() + sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (may_retry) arm_backlog_retry();
            return;
        }
        lose_link(sent == 0 ? "it takes no more bytes" : std::strerror(errno));
        return;
    }
}

void StreamEndpoint::arm_backlog_retry() {
    if (clock_is_scheduled(backlog_retry_)) return;
    backlog_retry_ = clock_schedule_in(BACKLOG_RETRY_INTERVAL, [this] {
        backlog_retry_ = NO_EVENT;
        flush_backlog(true);
    });
}

void StreamEndpoint::schedule_delivery() {
    if (receive_queue_.empty() || clock_is_scheduled(delivery_event_)) return;
    // One byte per frame time: a byte's stop bit ends a frame after the
    // last one's, and not before the byte was read.  The times are the
    // line's, not those the events happen to run at, so a clock that runs
    // an event late keeps the line's rate (each delivery still runs as an
    // event of its own, with the UART served in between).
    Nanoseconds at = receive_queue_.front().read_at;
    if (delivered_any_ && last_delivery_ + receive_spacing_ > at) {
        at = last_delivery_ + receive_spacing_;
    }
    delivery_event_ = clock_schedule(at, [this, at] {
        last_delivery_ = at;
        delivery_event_ = NO_EVENT;
        deliver_next();
    });
}

void StreamEndpoint::deliver_next() {
    if (receive_queue_.empty()) return;
    const uint8_t byte = receive_queue_.front().byte;
    receive_queue_.pop_front();
    delivered_any_ = true;
    // The stream carries no bit rate: the UART takes the byte as sent at
    // its own rate.
    line_send_to_pc(byte, 0);
    if (receive_queue_.size() <= RECEIVE_QUEUE_LIMIT / 2) watch();
    schedule_delivery();
}

void StreamEndpoint::lose_link(const std::string& why) {
    if (fd_ < 0) return;
    host_message("the " + description_ + " is gone (" + why +
                 "); the serial port takes no more bytes, so the run ends at the program's "
                 "next time-out");
    if (line_endpoint() == this) line_far_end_gone();
    backlog_.clear();
    clock_cancel(backlog_retry_);
    backlog_retry_ = NO_EVENT;
    close_descriptor(false);
}

void StreamEndpoint::close_descriptor(bool link_alive) {
    if (watching_) clock_unwatch_fd(fd_);
    watching_ = false;
    before_close(link_alive);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace vantor::pc
