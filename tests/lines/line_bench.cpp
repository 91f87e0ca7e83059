#include "line_bench.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "devices/line.h"
#include "machine/machine.h"
#include "devices/ports.h"

using namespace vantor::pc;

namespace {

constexpr uint16_t COM2 = 0x2F8;
constexpr uint16_t UART_THR = 0;
constexpr uint16_t UART_DLL = 0;
constexpr uint16_t UART_DLM = 1;
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint16_t UART_LSR = 5;
constexpr uint8_t UART_LCR_DLAB = 0x80;
constexpr uint8_t UART_LSR_DR = 0x01;
constexpr uint8_t UART_LSR_THRE = 0x20;
constexpr uint8_t UART_LSR_TEMT = 0x40;

constexpr Nanoseconds SEND_LIMIT = 2 * NANOSECONDS_PER_SECOND;

}  // namespace

PtyPair::PtyPair() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal pair");
    }
    slave_path = ptsname(master);
}

PtyPair::~PtyPair() { close_master(); }

void PtyPair::close_master() {
    if (master >= 0) close(master);
    master = -1;
}

LoopbackListener::LoopbackListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on the loopback interface");
    }
    port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd >= 0) close(fd);
}

int LoopbackListener::accept_one() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

std::string read_available(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            throw std::runtime_error("write to the far end failed");
        }
    }
}

LineBench::LineBench(uint32_t uart_clock_multiplier) {
    MachineSettings settings;
    settings.line = LineKind::None;
    settings.clock = ClockMode::Real;
    settings.uart_clock_multiplier = uart_clock_multiplier;
    machine_reset(settings);
    uart_ = machine_wired_uart();
}

LineBench::~LineBench() { line_attach(nullptr); }

void LineBench::program_uart(uint16_t divisor, uint8_t lcr, uint8_t mcr) {
    ports_out(COM2 + UART_LCR, UART_LCR_DLAB);
    ports_out(COM2 + UART_DLL, static_cast<uint8_t>(divisor & 0xFF));
    ports_out(COM2 + UART_DLM, static_cast<uint8_t>(divisor >> 8));
    ports_out(COM2 + UART_LCR, lcr);
    ports_out(COM2 + UART_MCR, mcr);
}

void LineBench::send(uint8_t byte) {
    run_until([] { return (ports_in(COM2 + UART_LSR) & UART_LSR_THRE) != 0; }, SEND_LIMIT);
    ports_out(COM2 + UART_THR, byte);
}

bool LineBench::holds_the_next_byte(uint8_t byte, Nanoseconds duration) {
    if (!line_far_end_is_gone()) return false;
    ports_out(COM2 + UART_THR, byte);
    run_for(duration);
    return (ports_in(COM2 + UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT)) == 0;
}

void LineBench::send(const std::string& bytes) {
    for (char c : bytes) send(static_cast<uint8_t>(c));
}

void LineBench::take_received_byte() {
    // uart_peek_lsr leaves the error bits latched, so the overrun count
    // still shows a byte that was lost.
    if (!(uart_peek_lsr(*uart_) & UART_LSR_DR)) return;
    received.push_back(static_cast<char>(ports_in(COM2)));
    received_at.push_back(clock_now());
}

bool LineBench::run_until(const std::function<bool()>& done, Nanoseconds limit,
                          const std::function<void()>& between_events) {
    const Nanoseconds deadline = clock_now() + limit;
    for (;;) {
        take_received_byte();
        if (between_events) between_events();
        if (done()) return true;
        if (clock_now() >= deadline) return false;
        clock_advance_to_next_event();
    }
}

void LineBench::run_for(Nanoseconds duration) {
    const Nanoseconds end = clock_now() + duration;
    run_until([end] { return clock_now() >= end; }, duration + NANOSECONDS_PER_SECOND);
}
