// A bench for the real-line endpoints inside the test process: a fresh PC
// model on the wall clock with its COM2 UART driven through its ports, and
// the far ends a test holds itself (a pseudo-terminal's master side, a
// loopback TCP listener).
//
// The UART is polled, not interrupt-driven: after every clock event the
// bench takes a byte that has arrived in RBR, so a byte is lost only if the
// endpoint hands the UART two bytes within one event (an overrun).
#ifndef VANTOR_TESTS_LINES_LINE_BENCH_H
#define VANTOR_TESTS_LINES_LINE_BENCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "devices/uart.h"

using namespace vantor::pc;

// A pseudo-terminal pair: the test keeps the master, the endpoint opens the
// slave by its path.
struct PtyPair {
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Closes the master: the slave's user sees the device vanish.
    void close_master();

    int master = -1;
    std::string slave_path;
};

// A listening socket on 127.0.0.1 at a port of the kernel's choosing.
struct LoopbackListener {
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Waits up to a few seconds for a connection; the accepted socket
    // (non-blocking) or -1.
    int accept_one();

    int fd = -1;
    uint16_t port = 0;
};

// Reads what is there without waiting (the descriptor is non-blocking).
std::string read_available(int fd);
// Writes all of `bytes`, waiting for room as needed.
void write_all(int fd, const std::string& bytes);

class LineBench {
public:
    // A fresh machine on the wall clock with nothing on the line.
    explicit LineBench(uint32_t uart_clock_multiplier = 1);
    ~LineBench();

    Uart& uart() { return *uart_; }

    // Programs the UART as the program's port set-up does: divisor, then
    // the line control and modem control registers.
    void program_uart(uint16_t divisor, uint8_t lcr = 0x03, uint8_t mcr = 0x0B);
    // Queues a byte in THR once THR is empty (running the clock meanwhile).
    void send(uint8_t byte);
    void send(const std::string& bytes);

    // Runs the clock until `done` holds or `limit` of wall time has passed;
    // says whether `done` held.  After every event a byte waiting in RBR is
    // taken into `received`, and `between_events` runs.
    bool run_until(const std::function<bool()>& done, Nanoseconds limit,
                   const std::function<void()>& between_events = nullptr);
    // Runs the clock for `duration` of wall time, taking bytes as above.
    void run_for(Nanoseconds duration);
    // Once the far end has gone: whether the line says so and holds the
    // transmitter, so that a byte written to THR stays there (THRE and
    // TEMT clear) through `duration`, as the program's wait for room must
    // see it, rather than going out to nowhere.
    bool holds_the_next_byte(uint8_t byte, Nanoseconds duration);

    // Bytes the UART received, with the clock's time when each was taken.
    std::string received;
    std::vector<Nanoseconds> received_at;

private:
    void take_received_byte();

    Uart* uart_;
};

#endif
