// How the stream endpoint counts the bytes in flight and when it writes,
// on a wall clock the test holds still and moves by hand: nothing drains
// and nothing falls due unless the test says so, so every figure below is
// exact and no host that runs the test late can change it.
//
// The far end is a pseudo-terminal's master, which the test never reads
// while it counts: a pty keeps no output queue the endpoint could ask
// about, so what is in flight is the wire model alone (what was written
// and a wire at the line rate would still carry) plus what is gathered.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/line.h"
#include "line_bench.h"
#include "lines/serial_device_endpoint.h"

using namespace vantor::pc;

namespace {

constexpr Nanoseconds MILLISECOND = NANOSECONDS_PER_MILLISECOND;
// One 8N1 frame at 115200 bit/s: 10 / 115200 s, rounded.
constexpr Nanoseconds FRAME = 86'806;
constexpr uint32_t RATE = 115200;

class StreamEndpointCounting : public ::testing::Test {
protected:
    StreamEndpointCounting() {
        clock_use_wall_clock([this] { return wall_; });
        bench_ = std::make_unique<LineBench>();
        LineOpenFailure failure;
        endpoint_ = serial_device_endpoint_open(pty_.slave_path, failure);
        EXPECT_TRUE(endpoint_) << failure.message;
        if (!endpoint_) return;
        line_attach(endpoint_.get());
        bench_->program_uart(1);  // 115200 bit/s, 8N1
    }
    ~StreamEndpointCounting() override {
        line_attach(nullptr);
        endpoint_.reset();
        bench_.reset();
        clock_use_wall_clock(nullptr);
    }

    // The UART finished a byte `ago` before now: the line's own record of
    // its end, which a late-running event on the wall clock leaves behind.
    void byte_ended(Nanoseconds ago = 0) {
        line_byte_from_uart(bench_->uart(), static_cast<uint8_t>(sent_++), RATE, clock_now() - ago);
    }
    // The clock is about to sleep: the wait hooks run, nothing else moves.
    void about_to_sleep() { clock_run_until(clock_now()); }
    void wall_moves(Nanoseconds by) { wall_ += by; }
    size_t far_end_reads() { return read_available(pty_.master).size(); }

    Nanoseconds wall_ = 1000 * NANOSECONDS_PER_SECOND;
    PtyPair pty_;
    std::unique_ptr<LineBench> bench_;
    std::unique_ptr<SerialDeviceEndpoint> endpoint_;
    unsigned sent_ = 0;
};

// Gathered bytes are in flight before they are written, and written bytes
// stay in flight until the wire has carried them, one frame each.
TEST_F(StreamEndpointCounting, GatheredAndWrittenBytesAreInFlightUntilTheWireCarriesThem) {
    ASSERT_TRUE(endpoint_);
    for (int i = 0; i < 10; ++i) byte_ended();
    EXPECT_EQ(endpoint_->bytes_in_flight(), 10u);
    about_to_sleep();  // a stream on an idle wire waits for its start hold
    EXPECT_EQ(far_end_reads(), 0u);
    EXPECT_EQ(endpoint_->bytes_in_flight(), 10u);

    wall_moves(StreamEndpoint::START_HOLD);
    about_to_sleep();
    EXPECT_EQ(far_end_reads(), 10u);
    EXPECT_EQ(endpoint_->bytes_in_flight(), 10u);
    wall_moves(4 * FRAME);
    EXPECT_EQ(endpoint_->bytes_in_flight(), 6u);
}

// The start hold runs from when the byte ended on the line, not from when
// its event ran: a byte whose event ran a whole hold late is written at
// the next sleep, one that ended a millisecond short of it a millisecond
// later.
TEST_F(StreamEndpointCounting, TheStartHoldRunsFromWhenTheByteEnded) {
    ASSERT_TRUE(endpoint_);
    byte_ended(StreamEndpoint::START_HOLD);
    about_to_sleep();
    EXPECT_EQ(far_end_reads(), 1u) << "held again from when its event ran";

    wall_moves(100 * MILLISECOND);  // the wire is idle again
    byte_ended(StreamEndpoint::START_HOLD - MILLISECOND);
    about_to_sleep();
    EXPECT_EQ(far_end_reads(), 0u);
    wall_moves(MILLISECOND);
    about_to_sleep();
    EXPECT_EQ(far_end_reads(), 1u);
}

// Writes that follow each other before the wire is free queue behind each
// other: the wire needs the frames of both.
TEST_F(StreamEndpointCounting, BackToBackWritesQueueOnTheWire) {
    ASSERT_TRUE(endpoint_);
    for (int i = 0; i < 100; ++i) byte_ended(StreamEndpoint::START_HOLD);
    about_to_sleep();
    for (int i = 0; i < 50; ++i) byte_ended();
    about_to_sleep();  // the wire is busy: no start hold
    EXPECT_EQ(far_end_reads(), 150u);
    EXPECT_EQ(endpoint_->bytes_in_flight(), 150u);
    wall_moves(100 * FRAME);
    EXPECT_EQ(endpoint_->bytes_in_flight(), 50u);
}

// The bound: with nothing draining, the UART hands over 184 bytes (16 ms at
// 115200 bit/s) and then its byte is held, for one frame per byte over the
// bound; once the wire has carried a frame, the next byte may go.
TEST_F(StreamEndpointCounting, TheUartIsHeldAt184BytesInFlight) {
    ASSERT_TRUE(endpoint_);
    unsigned handed = 0;
    while (handed < 1000 && line_transmit_hold_for_uart(bench_->uart()) == 0) {
        byte_ended();
        ++handed;
    }
    EXPECT_EQ(handed, 184u);
    EXPECT_EQ(line_transmit_hold_for_uart(bench_->uart()), FRAME);
    wall_moves(FRAME);
    EXPECT_EQ(line_transmit_hold_for_uart(bench_->uart()), 0u);
}

}  // namespace
