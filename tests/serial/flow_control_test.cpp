// XON/XOFF from the modem and the transmitter they pause, and the UART
// handler serving several conditions in one run.
#include "serial_fixture.h"

#include "devices/cpu.h"
#include "serial/hw.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/uart_registers.h"

using namespace vantor::pc;

namespace {

constexpr Nanoseconds MS = NANOSECONDS_PER_MILLISECOND;
constexpr uint16_t BASE = 0x2F8;

using FlowControlTest = SerialTest;

std::vector<uint8_t> drain_receive_ring() {
    std::vector<uint8_t> got;
    uint8_t byte = 0;
    while (serial_get_byte(byte)) got.push_back(byte);
    return got;
}

TEST_F(FlowControlTest, WithFlowControlOnXonAndXoffNeverReachTheReceiveRing) {
    serial_install();
    serial_link.flow_control_active = 1;

    peer.send({'A', XOFF, 'B'}, START_RATE);
    ASSERT_TRUE(run_until([] { return rx_waiting() == 2; }, 10 * MS));
    EXPECT_EQ(serial_link.xoff_received, 1);

    peer.send({XON, 'C'}, START_RATE);
    ASSERT_TRUE(run_until([] { return rx_waiting() == 3; }, 10 * MS));
    EXPECT_EQ(serial_link.xoff_received, 0);

    EXPECT_EQ(drain_receive_ring(), (std::vector<uint8_t>{'A', 'B', 'C'}));
}

TEST_F(FlowControlTest, WithFlowControlOffXonAndXoffAreStoredAndTheFlagKeepsItsValue) {
    for (uint8_t xoff_before : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "xoff_received " << int(xoff_before));
        SetUp();
        serial_install();
        serial_link.xoff_received = xoff_before;
        peer.send({XON, XOFF, 'A'}, START_RATE);
        ASSERT_TRUE(run_until([] { return rx_waiting() == 3; }, 10 * MS));
        EXPECT_EQ(serial_link.xoff_received, xoff_before);
        EXPECT_EQ(drain_receive_ring(), (std::vector<uint8_t>{17, 19, 'A'}));
        TearDown();
    }
}

// XOFF idles the transmitter at the next THR-empty event although bytes
// wait; kicks do nothing while it holds; XON only clears the flag, and the
// sending starts again at the foreground's next kick.
TEST_F(FlowControlTest, XoffIdlesTheTransmitterAndOnlyAKickAfterXonRestartsIt) {
    serial_install();
    serial_link.flow_control_active = 1;
    const std::vector<uint8_t> bytes = {'0', '1', '2', '3', '4'};
    for (uint8_t b : bytes) tx_enqueue(b);

    // '0' goes straight into the shift register and the handler fills THR
    // with '1'; XOFF lands while '0' is still on the line.
    const Nanoseconds frame = line_frame_time(START_RATE);
    tx_kick();
    peer.send_at(clock_now() + frame / 2, XOFF, START_RATE);
    run_for(20 * MS);
    EXPECT_EQ(peer.received, (std::vector<uint8_t>{'0', '1'}));
    EXPECT_EQ(serial_link.xoff_received, 1);
    EXPECT_EQ(serial_link.tx_busy, 0);
    EXPECT_EQ(tx_waiting(), 3);

    tx_kick();
    run_for(20 * MS);
    EXPECT_EQ(peer.received.size(), 2u) << "a kick under XOFF sent something";

    peer.send({XON}, START_RATE);
    run_for(20 * MS);
    EXPECT_EQ(serial_link.xoff_received, 0);
    EXPECT_EQ(serial_link.tx_busy, 0);
    EXPECT_EQ(peer.received.size(), 2u) << "the handler restarted the transmitter on XON";
    EXPECT_EQ(rx_waiting(), 0);

    tx_kick();
    ASSERT_TRUE(run_until([&] { return peer.received.size() == 5; }, 10 * MS));
    EXPECT_EQ(peer.received, bytes);
}

TEST_F(FlowControlTest, KickWhileTheTransmitterRunsTouchesNothing) {
    serial_install();
    serial_link.tx_busy = 1;
    for (int i = 0; i < 20; ++i) tx_enqueue(static_cast<uint8_t>(i));
    const uint16_t read_pos = serial_link.tx_read_pos;
    ports_trace_start();
    tx_kick();
    EXPECT_TRUE(ports_trace_stop().empty());
    EXPECT_EQ(serial_link.tx_read_pos, read_pos);
}

// A received byte and THR empty pending together: one interrupt, both
// served in priority order, then a single EOI.
TEST_F(FlowControlTest, ReceivedDataAndThrEmptyAreServedInOneHandlerRun) {
    serial_install();
    hw_disable_interrupts();
    tx_enqueue('t');
    tx_enqueue('u');
    tx_kick();
    // A bit time later 't' moves on into the shift register: THR is empty again.
    run_for(uart_bit_time(uart()) + 1);
    line_send_to_pc('r', START_RATE);
    ASSERT_EQ(uart_peek_iir(uart()) & UART_IIR_ID_MASK, UART_IIR_RDI);
    const uint64_t delivered = cpu_interrupts_delivered();

    ports_trace_start();
    hw_enable_interrupts();
    const auto trace = ports_trace_stop();

    EXPECT_EQ(cpu_interrupts_delivered(), delivered + 1);
    expect_trace(trace, {
        R(BASE + UART_IIR),       // received data, the higher priority
        R(BASE + UART_RBR),
        R(BASE + UART_IIR),       // THR empty
        W(BASE + UART_THR, 'u'),
        R(BASE + UART_IIR),       // nothing left
        W(PIC_COMMAND, PIC_EOI),
    });
    uint8_t byte = 0;
    ASSERT_EQ(serial_get_byte(byte), -1);
    EXPECT_EQ(byte, 'r');
    EXPECT_EQ(tx_waiting(), 0);
    EXPECT_EQ(serial_link.tx_busy, 1);
}

// The configuration replay offers a byte again while serial_put_byte
// refuses it.  After XOFF and then XON the transmitter is idle with ten
// bytes waiting; the refused offers must still kick it, or nothing would
// ever drain the ring.
TEST_F(FlowControlTest, RefusedPutByteAfterXoffAndXonLetsTheWaitingBytesGo) {
    serial_install();
    serial_link.flow_control_active = 1;
    peer.send({XOFF}, START_RATE);
    ASSERT_TRUE(run_until([] { return serial_link.xoff_received == 1; }, 10 * MS));

    std::vector<uint8_t> line;
    for (int i = 0; i < 11; ++i) line.push_back(static_cast<uint8_t>('a' + i));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(serial_put_byte(line[i]), -1);
    EXPECT_EQ(serial_put_byte(line[10]), 0);
    EXPECT_TRUE(peer.received.empty());

    peer.send({XON}, START_RATE);
    ASSERT_TRUE(run_until([] { return serial_link.xoff_received == 0; }, 10 * MS));
    ASSERT_EQ(serial_link.tx_busy, 0);

    const Nanoseconds deadline = clock_now() + 100 * MS;
    while (serial_put_byte(line[10]) == 0 && clock_now() < deadline) hw_relax();
    ASSERT_TRUE(run_until([&] { return peer.received.size() == 11; }, 10 * MS));
    EXPECT_EQ(peer.received, line);
}

}  // namespace
