// The line model: a paced relay between two pseudo-terminals that acts as
// the serial hardware between the PC's program and the modem, a 16550 port
// or a class of USB-serial adapter, so that what such hardware does to flow
// control shows on a machine that has none.
//
//   line_model --class NAME --modem PTY --log FILE
//
// It makes a pty pair for the PC side and prints the path of its client
// end (the program opens that as its serial device); PTY is the client end
// of the modem's own pty (vantor-modem --pty).  Towards the modem every
// byte takes one frame at the rate the PC side's settings give (8N1), back
// to back, as a wire carries it; the hardware in between is modelled as
//   - a transmit buffer in the chip (the 16550's FIFO, an adapter's buffer)
//     that the host's driver keeps full; when the kernel stops its output
//     on XOFF (IXON set on the PC side), what the chip holds still goes;
//   - the received side: a 16550 hands bytes over at its FIFO's trigger
//     level or 4 frames after the last byte, an adapter a packet when it is
//     full or its latency timer has run out since its first byte;
//   - whether the chip itself stops on XOFF when the host switches IXON on
//     (it then stops after the byte on the wire, whatever the latency);
// and the kernel's own XON/XOFF (IXON) acting when the byte reaches the
// host.  Every byte is logged with its times (line_model_log.h).  It runs
// until SIGTERM or SIGINT, or until the modem's side goes away.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

extern "C" int posix_openpt(int);
extern "C" int grantpt(int);
extern "C" int unlockpt(int);
extern "C" char* ptsname(int);

namespace {

using Ns = uint64_t;
constexpr Ns MS = 1'000'000;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
// Bytes towards the modem are written to it this long after their frame
// started at the latest: the model's decisions are exact, its writes come
// in small batches.
constexpr Ns TX_BATCH = MS / 2;
// A wake-up later than this past a byte's start means the host ran the
// relay late: the wire is taken to have idled meanwhile (as the PC's bytes
// would have waited in the kernel), so the model never bursts what it
// missed at the modem, nor decides on a byte ahead of an XOFF it has not
// yet read.
constexpr Ns LATE_WAKE = 2 * TX_BATCH;
// The log is written out at least this often, so that a run cut short (the
// relay killed along with a failed test) leaves its record but the last
// moments; a write per wake-up would cost more than the relay's own work.
constexpr Ns LOG_FLUSH_EVERY = 10 * MS;

enum class Receive { AtOnce, Fifo, Packets };

struct LineClass {
    const char* name;
    Receive receive;
    Ns latency;          // Packets: the latency timer
    size_t packet;       // Packets: data bytes per packet; Fifo: trigger level
    size_t chip_buffer;  // bytes the chip holds towards the modem
    bool chip_obeys_xoff;
    bool drops_flow_bytes;  // XON and XOFF never reach the host
};

constexpr LineClass CLASSES[] = {
    // A wire and the kernel alone: nothing held below the kernel.
    {"plain", Receive::AtOnce, 0, 1, 0, false, false},
    // 16550A under Linux's 8250 driver: 16-byte FIFOs, receive trigger 8.
    {"16550", Receive::Fifo, 0, 8, 16, false, false},
    {"ftdi", Receive::Packets, 16 * MS, 62, 256, true, false},
    {"ftdi-1ms", Receive::Packets, 1 * MS, 62, 256, true, false},
    {"cp210x", Receive::Packets, 8 * MS, 64, 640, true, false},
    {"pl2303", Receive::Packets, 1 * MS, 64, 256, true, false},
    {"ch340", Receive::Packets, 4 * MS, 32, 32, false, false},
    // For comparison: a line on which the program never hears XON/XOFF.
    {"deaf", Receive::AtOnce, 0, 1, 0, false, true},
};

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

Ns now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Ns>(ts.tv_sec) * 1'000'000'000ull + static_cast<Ns>(ts.tv_nsec);
}

void make_raw(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    ioctl(fd, TCSETS2, &t);
}

struct Outgoing {
    uint8_t byte;
    Ns read_at;  // when the host's driver had it
};
struct Incoming {
    uint8_t byte;
    Ns sent_at;  // when the modem wrote it; it reaches the chip a frame later
};

class Relay {
public:
    Relay(const LineClass& line, int pc, int modem, FILE* log) : line_(line), pc_(pc), modem_(modem), log_(log) {}

    // `waiting` is the signal mask to wait with (SIGTERM and SIGINT are
    // blocked otherwise, so one that comes between the check and the wait
    // still ends the wait).
    void run(const sigset_t& waiting) {
        Ns log_flushed = now_ns();
        while (!stop_requested && !modem_gone_) {
            const Ns now = now_ns();
            read_settings();
            take_input(now);
            slip_if_late(now);
            run_until(now);
            flush(pc_, to_host_);
            flush(modem_, to_modem_);
            const Ns wake = next_wake(now);
            if (wake == UINT64_MAX || now - log_flushed >= LOG_FLUSH_EVERY) {
                std::fflush(log_);
                log_flushed = now;
            }
            sleep_until(wake, waiting);
        }
        std::fflush(log_);
    }

private:
    void read_settings() {
        struct termios2 t {};
        if (ioctl(pc_, TCGETS2, &t) != 0) return;
        if (t.c_ospeed > 0) frame_ = (10ull * 1'000'000'000ull + t.c_ospeed / 2) / t.c_ospeed;
        const bool ixon = (t.c_iflag & IXON) != 0;
        // Linux restarts output held by XOFF when IXON is switched off.
        if (ixon_ && !ixon && (kernel_stopped_ || chip_stopped())) resume(now_ns());
        ixon_ = ixon;
    }

    void slip_if_late(Ns now) {
        const Ns start = next_start();
        if (start == UINT64_MAX || start + LATE_WAKE >= now) return;
        wire_free_ = std::max(wire_free_, now - TX_BATCH);
        resumed_at_ = std::max(resumed_at_, now - TX_BATCH);
        // On record: the wire idled from `start` on because the host ran
        // the relay late.
        std::fprintf(log_, "L %llu %llu 00\n", static_cast<unsigned long long>(start),
                     static_cast<unsigned long long>(now));
    }

    bool chip_stopped() const { return line_.chip_obeys_xoff && ixon_ && chip_xoff_; }

    void resume(Ns at) {
        kernel_stopped_ = false;
        chip_xoff_ = false;
        resumed_at_ = std::max(resumed_at_, at);
    }

    void take_input(Ns now) {
        uint8_t buffer[4096];
        for (;;) {
            const ssize_t got = read(pc_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i) outgoing_.push_back({buffer[i], now});
        }
        for (;;) {
            const ssize_t got = read(modem_, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) modem_gone_ = true;
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i) incoming_.push_back({buffer[i], now});
        }
    }

    // When the next byte towards the modem could start (UINT64_MAX: none can).
    Ns next_start() const {
        if (outgoing_.empty() || chip_stopped()) return UINT64_MAX;
        if (kernel_stopped_ && allowance_ == 0) return UINT64_MAX;
        return std::max({wire_free_, outgoing_.front().read_at, resumed_at_});
    }
    Ns next_arrival() const { return incoming_.empty() ? UINT64_MAX : incoming_.front().sent_at + frame_; }
    Ns next_delivery() const {
        if (chip_rx_.empty()) return UINT64_MAX;
        switch (line_.receive) {
        case Receive::AtOnce:
            return first_rx_at_;
        case Receive::Fifo:
            return chip_rx_.size() >= line_.packet ? last_rx_at_ : last_rx_at_ + 4 * frame_;
        case Receive::Packets:
            return chip_rx_.size() >= line_.packet ? last_rx_at_ : first_rx_at_ + line_.latency;
        }
        return UINT64_MAX;
    }

    // Runs the line's events in time order up to `now`.
    void run_until(Ns now) {
        for (;;) {
            const Ns start = next_start(), arrival = next_arrival(), delivery = next_delivery();
            const Ns first = std::min({start, arrival, delivery});
            if (first > now) return;
            if (first == delivery) deliver(delivery);
            else if (first == arrival) arrive(arrival);
            else send(start);
        }
    }

    void send(Ns start) {
        const uint8_t byte = outgoing_.front().byte;
        outgoing_.pop_front();
        if (kernel_stopped_) --allowance_;
        wire_free_ = start + frame_;
        to_modem_.push_back(static_cast<char>(byte));
        std::fprintf(log_, "T %llu %llu %02x\n", static_cast<unsigned long long>(start),
                     static_cast<unsigned long long>(wire_free_), byte);
    }

    void arrive(Ns at) {
        const Incoming in = incoming_.front();
        incoming_.pop_front();
        if (line_.drops_flow_bytes && (in.byte == XON || in.byte == XOFF)) {
            std::fprintf(log_, "R %llu 0 %02x\n", static_cast<unsigned long long>(in.sent_at), in.byte);
            return;
        }
        if (line_.chip_obeys_xoff && ixon_) {
            if (in.byte == XOFF) chip_xoff_ = true;
            if (in.byte == XON && chip_xoff_) {
                chip_xoff_ = false;
                resumed_at_ = std::max(resumed_at_, at);
            }
        }
        if (chip_rx_.empty()) first_rx_at_ = at;
        last_rx_at_ = at;
        chip_rx_.push_back(in);
    }

    void deliver(Ns at) {
        for (const Incoming& in : chip_rx_) {
            to_host_.push_back(static_cast<char>(in.byte));
            std::fprintf(log_, "R %llu %llu %02x\n", static_cast<unsigned long long>(in.sent_at),
                         static_cast<unsigned long long>(at), in.byte);
            if (!ixon_) continue;
            if (in.byte == XOFF && !kernel_stopped_) {
                // What the chip holds by now still goes.
                kernel_stopped_ = true;
                size_t held = 0;
                for (const Outgoing& o : outgoing_) {
                    if (held == line_.chip_buffer || o.read_at > at) break;
                    ++held;
                }
                allowance_ = held;
            } else if (in.byte == XON && kernel_stopped_) {
                kernel_stopped_ = false;
                resumed_at_ = std::max(resumed_at_, at);
            }
        }
        chip_rx_.clear();
    }

    void flush(int fd, std::string& pending) {
        while (!pending.empty()) {
            const ssize_t put = write(fd, pending.data(), pending.size());
            if (put <= 0) return;  // full: the rest goes next time
            pending.erase(0, static_cast<size_t>(put));
        }
    }

    Ns next_wake(Ns now) const {
        Ns wake = std::min(next_arrival(), next_delivery());
        const Ns start = next_start();
        if (start != UINT64_MAX) wake = std::min(wake, std::max(start, now + TX_BATCH));
        if (!to_host_.empty() || !to_modem_.empty()) wake = std::min(wake, now + MS);
        return wake;
    }

    void sleep_until(Ns wake, const sigset_t& waiting) {
        pollfd fds[2] = {{pc_, POLLIN, 0}, {modem_, POLLIN, 0}};
        const Ns now = now_ns();
        if (wake == UINT64_MAX) {
            ppoll(fds, 2, nullptr, &waiting);
        } else {
            const Ns wait = wake > now ? wake - now : 0;
            timespec timeout{static_cast<time_t>(wait / 1'000'000'000ull), static_cast<long>(wait % 1'000'000'000ull)};
            ppoll(fds, 2, &timeout, &waiting);
        }
        if (fds[1].revents & (POLLHUP | POLLERR)) modem_gone_ = true;
    }

    const LineClass& line_;
    int pc_, modem_;
    FILE* log_;
    Ns frame_ = 86'806;
    bool ixon_ = false;
    bool modem_gone_ = false;

    std::deque<Outgoing> outgoing_;  // the kernel's and the chip's, not yet on the wire
    Ns wire_free_ = 0;
    Ns resumed_at_ = 0;
    bool chip_xoff_ = false;
    bool kernel_stopped_ = false;
    size_t allowance_ = 0;  // bytes the chip still sends while the kernel is stopped

    std::deque<Incoming> incoming_;  // on the wire from the modem
    std::deque<Incoming> chip_rx_;   // in the chip, not yet with the host
    Ns first_rx_at_ = 0, last_rx_at_ = 0;

    std::string to_host_, to_modem_;
};

int usage() {
    std::fprintf(stderr, "usage: line_model --class NAME --modem PTY --log FILE\nclasses:");
    for (const LineClass& c : CLASSES) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const LineClass* line = nullptr;
    std::string modem_path, log_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--class") {
            for (const LineClass& c : CLASSES) {
                if (c.name == std::string(argv[i + 1])) line = &c;
            }
        } else if (option == "--modem") {
            modem_path = argv[i + 1];
        } else if (option == "--log") {
            log_path = argv[i + 1];
        }
    }
    if (!line || modem_path.empty() || log_path.empty()) return usage();

    const int modem = open(modem_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int pc = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (modem < 0 || pc < 0 || grantpt(pc) != 0 || unlockpt(pc) != 0) {
        std::fprintf(stderr, "line_model: %s\n", std::strerror(errno));
        return 1;
    }
    make_raw(modem);
    const std::string pc_path = ptsname(pc);
    // Held open, so that the PC side's master never reads a hang-up
    // between the program's opens and closes of it.
    const int held = open(pc_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (held < 0) {
        std::fprintf(stderr, "line_model: %s: %s\n", pc_path.c_str(), std::strerror(errno));
        return 1;
    }
    make_raw(held);
    FILE* log = std::fopen(log_path.c_str(), "w");
    if (!log) {
        std::fprintf(stderr, "line_model: %s: %s\n", log_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::setvbuf(log, nullptr, _IOFBF, 1 << 16);
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);
    sigset_t stops, waiting;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    std::printf("%s\n", pc_path.c_str());
    std::fflush(stdout);

    Relay(*line, pc, modem, log).run(waiting);
    std::fclose(log);
    close(held);
    close(pc);
    close(modem);
    return 0;
}
