// The real-line endpoints never let the model run far ahead of the wire:
// what the kernel holds and what the model's clock says is still on its
// way stay within StreamEndpoint::IN_FLIGHT_LIMIT, so a far end that stops
// reading stops the UART, and a host that falls behind sends no catch-up
// burst.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "../support/jumping_wall_clock.h"
#include "devices/line.h"
#include "devices/ports.h"
#include "line_bench.h"
#include "lines/serial_device_endpoint.h"
#include "lines/tcp_endpoint.h"

using namespace vantor::pc;
using support::JumpingWallClock;

namespace {

constexpr Nanoseconds MILLISECOND = NANOSECONDS_PER_MILLISECOND;
constexpr uint16_t COM2_THR = 0x2F8;
constexpr uint16_t COM2_LSR = 0x2FD;
constexpr uint8_t LSR_THRE = 0x20;
constexpr size_t LIMIT = StreamEndpoint::IN_FLIGHT_LIMIT;

uint8_t stream_byte(uint64_t i) { return static_cast<uint8_t>(i * 131 + i / 251); }

// Keeps THR full, as the program's sender does, with a numbered stream.
struct Feeder {
    uint64_t next = 0;
    void operator()() {
        if (ports_in(COM2_LSR) & LSR_THRE) ports_out(COM2_THR, stream_byte(next++));
    }
};

// Counts what reaches the far end and checks it is the stream, in order.
// On its own clock (which does not jump) it notes the most bytes that came
// sooner than the line rate allows: over any stretch of its time, the
// bytes that came less what a wire at `frame` per byte could carry.
struct FarEnd {
    explicit FarEnd(Nanoseconds frame) : frame(frame) {}
    void take(const std::string& bytes) {
        for (char c : bytes) {
            if (static_cast<uint8_t>(c) != stream_byte(count)) ++out_of_order;
            ++count;
        }
        const double lead = static_cast<double>(count) -
                            static_cast<double>(JumpingWallClock::monotonic()) / static_cast<double>(frame);
        lowest_lead = std::min(lowest_lead, lead - static_cast<double>(bytes.size()));
        most_early = std::max(most_early, lead - lowest_lead);
        lowest_lead = std::min(lowest_lead, lead);
    }
    Nanoseconds frame;
    uint64_t count = 0;
    uint64_t out_of_order = 0;
    double lowest_lead = 1e300;
    double most_early = 0;
};

size_t kernel_holds(int fd) {
    int held = 0;
    EXPECT_EQ(ioctl(fd, TIOCOUTQ, &held), 0);
    return static_cast<size_t>(held);
}

// The serial-device endpoint on the pty's slave side, wired to the bench's
// UART at 115200 bit/s.
std::unique_ptr<SerialDeviceEndpoint> open_on_pty(LineBench& bench, const PtyPair& pty) {
    LineOpenFailure failure;
    std::unique_ptr<SerialDeviceEndpoint> endpoint = serial_device_endpoint_open(pty.slave_path, failure);
    EXPECT_TRUE(endpoint) << failure.message;
    if (!endpoint) return nullptr;
    line_attach(endpoint.get());
    bench.program_uart(1);
    return endpoint;
}

// A TCP peer with a small receive buffer stops reading: once its buffer
// is full the kernel's send queue would grow without end, but the UART is
// held instead, and when the peer reads again every byte comes, in order.
TEST(TransmitPacing, APeerThatStopsReadingHoldsTheUartWithinTheBound) {
    LineBench bench(8);  // 921600 bit/s: the peer's buffer fills in moments
    LoopbackListener listener;
    const int small = 4096;
    ASSERT_EQ(setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    LineOpenFailure failure;
    std::unique_ptr<TcpEndpoint> endpoint = tcp_endpoint_connect("127.0.0.1", listener.port, failure);
    ASSERT_TRUE(endpoint) << failure.message;
    const int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    line_attach(endpoint.get());
    bench.program_uart(1);

    Feeder feed;
    size_t most_held = 0;
    bench.run_until([] { return false; }, 1000 * MILLISECOND, [&] {
        feed();
        most_held = std::max(most_held, kernel_holds(endpoint->fd()));
    });
    EXPECT_GT(endpoint->transmit_holds(), 0u) << "the peer never stopped the UART";
    EXPECT_LE(most_held, LIMIT);
    EXPECT_LE(endpoint->most_in_flight(), LIMIT);
    // The UART stopped with the peer: what it shifted out went to the kernel
    // but for the bytes gathered for the next write.
    EXPECT_LE(bench.uart().bytes_sent - endpoint->bytes_written(), LIMIT);
    // A second at 921600 bit/s is 92,160 bytes; the peer took a few KiB.
    EXPECT_LT(bench.uart().bytes_sent, 46080u);

    FarEnd far_end(line_frame_time(921600));
    const uint64_t sent = feed.next;
    ASSERT_TRUE(bench.run_until([&] { return far_end.count >= sent - 1; }, 5000 * MILLISECOND,
                                [&] { far_end.take(read_available(peer)); }));
    EXPECT_EQ(far_end.out_of_order, 0u);
    line_attach(nullptr);
    close(peer);
}

// The host's clock jumps 100 ms while the UART streams at 115200 bit/s,
// as when the host stops the process: the model gives the time up instead
// of shifting out the 1,152 bytes it missed at once.  The far end reads
// after every event; on its clock a burst shows as bytes that came sooner
// than the line rate allows (with room for a write's batch read late).
TEST(TransmitPacing, AHostThatFallsBehindSendsNoCatchUpBurst) {
    JumpingWallClock wall;
    LineBench bench;
    PtyPair pty;
    std::unique_ptr<SerialDeviceEndpoint> endpoint = open_on_pty(bench, pty);
    ASSERT_TRUE(endpoint);

    Feeder feed;
    FarEnd far_end(line_frame_time(115200));
    auto stream = [&] { far_end.take(read_available(pty.master)); feed(); };
    bench.run_until([] { return false; }, 200 * MILLISECOND, stream);
    wall.jump(100 * MILLISECOND);
    bench.run_until([] { return false; }, 200 * MILLISECOND, stream);

    // The far end's reads come late too on a loaded host (or under the
    // sanitizers), which makes bytes look early, by up to the bytes in
    // flight and a batch read late; a catch-up burst is the 1,152 bytes
    // missed, twice this.
    EXPECT_LE(far_end.most_early, 576.0);
    EXPECT_LE(endpoint->most_in_flight(), LIMIT);
    EXPECT_GE(clock_slipped(), 100 * MILLISECOND - CLOCK_REAL_LATENESS_LIMIT);
    EXPECT_EQ(far_end.out_of_order, 0u);
    EXPECT_GT(far_end.count, 1000u) << "the stream hardly ran";
    line_attach(nullptr);
}

// A stream that starts on an idle wire is first written when its oldest
// byte is StreamEndpoint::START_HOLD old, a batch and 3 ms: the wire then
// carries more than a wake-up's batch, so a wake-up a little late finds it
// still busy.  A short reply on an idle wire is written when its hold ends,
// not left for more bytes to come.
TEST(TransmitPacing, AStreamOnAnIdleWireStartsWithMoreThanABatchOnIt) {
    LineBench bench;
    PtyPair pty;
    std::unique_ptr<SerialDeviceEndpoint> endpoint = open_on_pty(bench, pty);
    ASSERT_TRUE(endpoint);

    // 15 ms at 115200 bit/s (86,806 ns a frame) is 172 bytes; one batch
    // would be 138.
    Feeder feed;
    std::string first;
    ASSERT_TRUE(bench.run_until([&] { return !first.empty(); }, 500 * MILLISECOND, [&] {
        first = read_available(pty.master);
        if (first.empty()) feed();
    }));
    EXPECT_GE(first.size(), 171u);
    EXPECT_LE(first.size(), LIMIT);

    // The stream stops; once the wire is idle, three bytes of a reply.
    uint64_t far_count = first.size();
    bench.run_until([] { return false; }, 100 * MILLISECOND,
                    [&] { far_count += read_available(pty.master).size(); });
    ASSERT_EQ(far_count, feed.next);
    // Before the first byte is written: a host that runs the test late
    // after it would not move the byte's own end.
    const Nanoseconds replied = clock_now();
    for (int i = 0; i < 3; ++i) {
        bench.run_until([] { return (ports_in(COM2_LSR) & LSR_THRE) != 0; }, 10 * MILLISECOND);
        ports_out(COM2_THR, stream_byte(feed.next++));
    }
    ASSERT_TRUE(bench.run_until([&] { return far_count == feed.next; }, 200 * MILLISECOND,
                                [&] { far_count += read_available(pty.master).size(); }));
    EXPECT_GE(clock_now() - replied, StreamEndpoint::START_HOLD);
    line_attach(nullptr);
}

}  // namespace
