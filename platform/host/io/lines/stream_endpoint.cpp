#include "lines/stream_endpoint.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "terminal/host_messages.h"

namespace vantor::pc {

namespace {

constexpr uint8_t LCR_WORD_LENGTH = 0x03;  // data bits - 5
constexpr uint8_t LCR_TWO_STOP_BITS = 0x04;
constexpr uint8_t LCR_PARITY = 0x08;

constexpr size_t READ_CHUNK = 1024;
// A far end that takes nothing at all is asked again this often.
constexpr Nanoseconds STALLED_RETRY_INTERVAL = NANOSECONDS_PER_MILLISECOND;

// The slave side of a pseudo-terminal (Unix98 ptys: character majors 136
// to 143) keeps no output queue of its own: a write goes straight to the
// master's input, so TIOCOUTQ always says 0, and asking would cost a
// system call every wake-up for nothing.
bool kernel_counts_output(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return true;
    const unsigned device_major = major(st.st_rdev);
    return device_major < 136 || device_major > 143;
}

size_t frames_in(Nanoseconds span, Nanoseconds frame) {
    return static_cast<size_t>((span + frame - 1) / frame);
}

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
    : fd_(fd),
      description_(std::move(description)),
      receive_spacing_(line_frame_time(115200)),
      transmit_frame_(line_frame_time(115200)),
      kernel_counts_output_(kernel_counts_output(fd)) {
    gathered_.reserve(IN_FLIGHT_LIMIT);
    wait_hook_ = clock_on_wait([this] { on_clock_wait(); });
    watch();
}

StreamEndpoint::~StreamEndpoint() { shut_down(); }

void StreamEndpoint::shut_down() {
    clock_remove_wait_hook(wait_hook_);
    wait_hook_ = 0;
    clock_cancel(delivery_event_);
    delivery_event_ = NO_EVENT;
    clock_cancel(start_wake_);
    start_wake_ = NO_EVENT;
    if (fd_ < 0) return;
    flush_transmitted();
    if (fd_ >= 0) close_descriptor(true);
}

void StreamEndpoint::line_byte_from_pc(uint8_t byte, uint32_t bit_rate) {
    (void)bit_rate;  // the descriptor's far end keeps its own rate, or none
    if (fd_ < 0) return;  // pulled out: the byte vanishes
    // When the UART finished it: its event may run a batch late.
    if (gathered_.empty()) gathered_since_ = line_byte_ended_at();
    gathered_.push_back(byte);
    // Only the real clock sleeps (and so runs the wait hook).
    if (clock_mode() != ClockMode::Real || gathered_.size() >= IN_FLIGHT_LIMIT) flush_transmitted();
}

void StreamEndpoint::on_clock_wait() {
    if (!gathered_.empty() && wire_idle()) {
        const Nanoseconds due = gathered_since_ + START_HOLD;
        if (clock_now() < due) {
            // The hook writes when it runs after this wake-up.
            if (!clock_is_scheduled(start_wake_))
                start_wake_ = clock_schedule_prompt(due, [this] { start_wake_ = NO_EVENT; });
            return;
        }
    }
    flush_transmitted();
}

bool StreamEndpoint::wire_idle() {
    if (wire_free_at_ > clock_now()) return false;
    // What the kernel said after the last write may be stale by now.
    if (kernel_held_ > 0) note_kernel_held();
    return kernel_held_ == 0;
}

Nanoseconds StreamEndpoint::line_transmit_hold() {
    if (fd_ < 0 || bytes_in_flight() < IN_FLIGHT_LIMIT) return 0;
    // Hand over what is gathered and ask the kernel afresh (a write asks).
    if (!flush_transmitted()) note_kernel_held();
    const size_t in_flight = bytes_in_flight();
    if (fd_ < 0 || in_flight < IN_FLIGHT_LIMIT) return 0;
    ++transmit_holds_;
    // Long enough for the wire to carry what is over the limit.
    const Nanoseconds hold = static_cast<Nanoseconds>(in_flight - IN_FLIGHT_LIMIT + 1) * transmit_frame_;
    return gathered_.empty() ? hold : std::max(hold, STALLED_RETRY_INTERVAL);
}

size_t StreamEndpoint::bytes_in_flight() const {
    const Nanoseconds now = clock_now();
    const size_t on_wire = wire_free_at_ > now ? frames_in(wire_free_at_ - now, transmit_frame_) : 0;
    // What the kernel said when last asked: taken as still held until it
    // is asked again, since a far end that stopped reading drains nothing.
    return std::max(on_wire, kernel_held_) + gathered_.size();
}

void StreamEndpoint::note_kernel_held() {
    if (fd_ < 0 || !kernel_counts_output_) return;
    // TIOCOUTQ on a tty, SIOCOUTQ (the same request) on a TCP socket; a
    // descriptor that cannot say holds nothing the model can count.
    int held = 0;
    if (ioctl(fd_, TIOCOUTQ, &held) != 0 || held < 0) held = 0;
    kernel_held_ = static_cast<size_t>(held);
}

void StreamEndpoint::line_settings_changed(uint32_t bit_rate, uint8_t lcr) {
    // What was shifted out at the old settings leaves before they change.
    flush_transmitted();
    const Nanoseconds spacing = stream_frame_time(bit_rate, lcr);
    if (spacing != 0) transmit_frame_ = spacing;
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
        last_read_.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
        if (last_read_.size() > LAST_READ_KEPT) last_read_.erase(0, last_read_.size() - LAST_READ_KEPT);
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

std::string StreamEndpoint::last_words() const {
    std::string text = last_read_;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    const size_t line = text.find_last_of("\r\n");
    if (line != std::string::npos) text.erase(0, line + 1);
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    return printable && text.size() >= 4 ? text : "";
}

bool StreamEndpoint::flush_transmitted() {
    size_t written = 0;
    while (fd_ >= 0 && written < gathered_.size()) {
        const ssize_t sent = write_some(gathered_.data() + written, gathered_.size() - written);
        if (sent > 0) {
            written += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        lose_link(sent == 0 ? "it takes no more bytes" : std::strerror(errno));
        return false;
    }
    if (fd_ < 0 || written == 0) return false;
    clock_cancel(start_wake_);
    start_wake_ = NO_EVENT;
    gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(written));
    bytes_written_ += written;
    const Nanoseconds now = clock_now();
    wire_free_at_ = std::max(wire_free_at_, now) + static_cast<Nanoseconds>(written) * transmit_frame_;
    note_kernel_held();
    most_in_flight_ = std::max(most_in_flight_, bytes_in_flight());
    return true;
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
    gathered_.clear();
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
