// The TCP endpoint against a loopback peer that the test plays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "devices/line.h"
#include "line_bench.h"
#include "lines/tcp_endpoint.h"

using namespace vantor::pc;

namespace {

constexpr Nanoseconds SECOND = NANOSECONDS_PER_SECOND;

struct Connected {
    std::unique_ptr<TcpEndpoint> endpoint;
    int peer = -1;
    ~Connected() {
        if (peer >= 0) close(peer);
    }
};

void connect_to(LoopbackListener& listener, Connected& c) {
    LineOpenFailure failure;
    c.endpoint = tcp_endpoint_connect("127.0.0.1", listener.port, failure);
    ASSERT_TRUE(c.endpoint) << failure.message;
    c.peer = listener.accept_one();
    ASSERT_GE(c.peer, 0);
    line_attach(c.endpoint.get());
}

TEST(TcpEndpoint, CarriesEachByteAsItIsShiftedOut) {
    LineBench bench;
    LoopbackListener listener;
    Connected c;
    ASSERT_NO_FATAL_FAILURE(connect_to(listener, c));
    EXPECT_EQ(c.endpoint->address(), "127.0.0.1:" + std::to_string(listener.port));
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(getsockopt(c.endpoint->fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0);

    bench.program_uart(12);
    // One byte on its own arrives without waiting for company.
    bench.send('Q');
    std::string at_peer;
    ASSERT_TRUE(bench.run_until([&] { return !at_peer.empty(); }, 2 * SECOND,
                                [&] { at_peer += read_available(c.peer); }));
    EXPECT_EQ(at_peer, "Q");
    bench.send(std::string("\x11\x13\x00\xFF", 4));
    ASSERT_TRUE(bench.run_until([&] { return at_peer.size() >= 5; }, 2 * SECOND,
                                [&] { at_peer += read_available(c.peer); }));
    EXPECT_EQ(at_peer, std::string("Q\x11\x13\x00\xFF", 5));
}

// The peer writes far more than the receive queue holds in one go: the
// endpoint stops reading while the UART catches up and loses nothing.
TEST(TcpEndpoint, HoldsBackAFloodWithoutLosingIt) {
    LineBench bench(8);
    LoopbackListener listener;
    Connected c;
    ASSERT_NO_FATAL_FAILURE(connect_to(listener, c));
    bench.program_uart(1);  // 921600 bit/s
    std::string flood;
    for (size_t i = 0; i < 5 * StreamEndpoint::RECEIVE_QUEUE_LIMIT; ++i) {
        flood.push_back(static_cast<char>(i * 7 + i / 256));
    }
    write_all(c.peer, flood);
    ASSERT_TRUE(bench.run_until([&] { return bench.received.size() >= flood.size(); }, 10 * SECOND));
    EXPECT_TRUE(bench.received == flood);
    EXPECT_EQ(bench.uart().overruns, 0u);
}

// At power-on the UART's divisor is 0, under 2 bit/s: bytes that come that
// early wait their frame at that rate, but once the program sets a real
// rate they follow at it.
TEST(TcpEndpoint, BytesWaitingWhenTheRateIsSetFollowAtTheNewRate) {
    LineBench bench;
    LoopbackListener listener;
    Connected c;
    ASSERT_NO_FATAL_FAILURE(connect_to(listener, c));
    write_all(c.peer, "early");
    ASSERT_TRUE(bench.run_until([&] { return bench.received.size() == 1; }, 2 * SECOND));
    bench.program_uart(12);
    EXPECT_TRUE(bench.run_until([&] { return bench.received.size() == 5; }, SECOND / 2));
    // The first came while the UART still had its power-on 5-bit words.
    EXPECT_EQ(bench.received, std::string("\x05") + "arly");
}

TEST(TcpEndpoint, APeerThatHangsUpEndsTheLinkAndHoldsTheTransmitter) {
    LineBench bench;
    LoopbackListener listener;
    Connected c;
    ASSERT_NO_FATAL_FAILURE(connect_to(listener, c));
    bench.program_uart(1);
    testing::internal::CaptureStderr();
    close(c.peer);
    c.peer = -1;
    const bool noticed = bench.run_until([&] { return c.endpoint->link_lost(); }, 2 * SECOND);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(noticed);
    EXPECT_NE(said.find("TCP peer 127.0.0.1:" + std::to_string(listener.port) + " is gone"),
              std::string::npos)
        << said;
    // The transmitter is held: nothing more is written, and so nothing can
    // raise SIGPIPE (which would end this test process).
    EXPECT_TRUE(bench.holds_the_next_byte('l', SECOND / 20));
    EXPECT_EQ(c.endpoint->bytes_written(), 0u);
}

TEST(TcpEndpoint, ARefusedConnectionIsReportedWithItsAddress) {
    // A bound socket that does not listen answers a connection with a reset.
    const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = ntohs(address.sin_port);

    LineOpenFailure failure;
    EXPECT_FALSE(tcp_endpoint_connect("127.0.0.1", port, failure));
    EXPECT_EQ(failure.exit_code, TCP_CONNECTION_REFUSED_EXIT_CODE);
    EXPECT_NE(failure.message.find("cannot connect to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << failure.message;
    EXPECT_NE(failure.message.find("refused"), std::string::npos) << failure.message;
    close(bound);
}

}  // namespace
