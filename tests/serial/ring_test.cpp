// The two rings: fill state, the byte operations' edges, wrapping from the
// last slot to slot 0 in the foreground and in the handler, and a receive
// ring that overflows.
#include "serial_fixture.h"

#include "serial/port_setup.h"
#include "serial/serial_link.h"

namespace {

using RingTest = SerialTest;

constexpr Nanoseconds MS = NANOSECONDS_PER_MILLISECOND;

// tx_distance is the room left except that an empty ring gives 0; crowded
// starts with the 11th waiting byte.  The same holds wherever in the ring
// the bytes sit, across the wrap included.
TEST_F(RingTest, TxDistanceAndCrowdedFollowTheWaitingCount) {
    struct Case {
        uint16_t waiting;
        uint16_t distance;
        bool crowded;
    };
    const Case cases[] = {{0, 0, false}, {1, 8191, false}, {10, 8182, false}, {11, 8181, true},
                          {8191, 1, true}};
    for (uint16_t start : {0, 8190, 8191}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", " << c.waiting
                                            << " waiting");
            place_rings(0, start);
            bool crowded = false;
            for (uint16_t i = 0; i < c.waiting; ++i) crowded = tx_enqueue(static_cast<uint8_t>(i));
            EXPECT_EQ(tx_distance(), c.distance);
            if (c.waiting > 0) {
                EXPECT_EQ(crowded, c.crowded);
            }
            EXPECT_EQ(tx_waiting(), c.waiting);
        }
    }
}

TEST_F(RingTest, PutByteTakesATenthByteButRefusesAnEleventh) {
    // The transmitter is already running, so a kick cannot move anything and
    // the ring shows exactly what put_byte stored.
    serial_link.tx_busy = 1;
    for (int i = 0; i < 9; ++i) ASSERT_EQ(serial_put_byte(0x30 + i), -1);

    EXPECT_EQ(serial_put_byte(0x39), -1);
    EXPECT_EQ(tx_waiting(), 10);
    EXPECT_EQ(serial_link.tx_ring[9], 0x39);

    const uint16_t write_pos = serial_link.tx_write_pos;
    EXPECT_EQ(serial_put_byte(0x3A), 0);
    EXPECT_EQ(serial_link.tx_write_pos, write_pos);
    EXPECT_EQ(serial_link.tx_ring[10], 0);
    EXPECT_EQ(tx_waiting(), 10);
}

TEST_F(RingTest, PutByteKicksAnIdleTransmitter) {
    serial_install();
    for (int i = 0; i < 9; ++i) tx_enqueue(static_cast<uint8_t>('0' + i));
    ASSERT_EQ(serial_link.tx_busy, 0);

    EXPECT_EQ(serial_put_byte('9'), -1);
    EXPECT_EQ(serial_link.tx_busy, 1);
    ASSERT_TRUE(run_until([&] { return peer.received.size() == 10; }, 10 * MS));
    EXPECT_EQ(peer.received, (std::vector<uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8',
                                                   '9'}));
}

TEST_F(RingTest, PutByteSendsTheLowEightBits) {
    serial_link.tx_busy = 1;
    serial_put_byte(0x1241);
    serial_put_byte(-1);
    EXPECT_EQ(serial_link.tx_ring[0], 0x41);
    EXPECT_EQ(serial_link.tx_ring[1], 0xFF);
}

TEST_F(RingTest, GetByteOnAnEmptyRingLeavesTheVariableAlone) {
    uint8_t byte = 0xA5;
    EXPECT_EQ(serial_get_byte(byte), 0);
    EXPECT_EQ(byte, 0xA5);
    EXPECT_FALSE(rx_dequeue(byte));
    EXPECT_EQ(byte, 0xA5);
}

// Bytes stored in slot 2047 are followed by slot 0, in the handler (which
// fills) and in the foreground (which drains).
TEST_F(RingTest, ReceiveRingWrapsFromSlot2047ToSlot0) {
    place_rings(RX_RING_SIZE - 2, 0);
    serial_install();
    peer.send({'x', 'y', 'z'}, START_RATE);
    ASSERT_TRUE(run_until([] { return rx_waiting() == 3; }, 10 * MS));

    EXPECT_EQ(serial_link.rx_ring[2046], 'x');
    EXPECT_EQ(serial_link.rx_ring[2047], 'y');
    EXPECT_EQ(serial_link.rx_ring[0], 'z');
    EXPECT_EQ(serial_link.rx_write_pos, 1);

    std::vector<uint8_t> got;
    uint8_t byte = 0;
    while (serial_get_byte(byte)) got.push_back(byte);
    EXPECT_EQ(got, (std::vector<uint8_t>{'x', 'y', 'z'}));
    EXPECT_EQ(serial_link.rx_read_pos, 1);
}

// The transmit ring wraps from slot 8191 to 0 in tx_enqueue, in tx_kick
// (start at 8191: the kick takes the last slot) and in the handler (start
// at 8190: the handler takes it).
TEST_F(RingTest, TransmitRingWrapsFromSlot8191ToSlot0) {
    for (uint16_t start : {8190, 8191}) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        SetUp();
        place_rings(0, start);
        serial_install();
        for (uint8_t b : {'p', 'q', 'r', 's'}) tx_enqueue(b);
        EXPECT_EQ(serial_link.tx_write_pos, (start + 4) % TX_RING_SIZE);
        EXPECT_EQ(serial_link.tx_ring[8191], start == 8190 ? 'q' : 'p');
        EXPECT_EQ(serial_link.tx_ring[0], start == 8190 ? 'r' : 'q');

        tx_kick();
        ASSERT_TRUE(run_until([&] { return peer.received.size() == 4; }, 10 * MS));
        EXPECT_EQ(peer.received, (std::vector<uint8_t>{'p', 'q', 'r', 's'}));
        EXPECT_EQ(serial_link.tx_read_pos, serial_link.tx_write_pos);
        EXPECT_EQ(serial_link.tx_busy, 0);
        TearDown();
    }
}

// With 2047 bytes waiting the ring is full.  A byte that arrives then is
// dropped: the ring is never overwritten and what waits stays intact.  The
// count of dropped bytes stops at FFFFh rather than wrap round to a small
// number.
TEST_F(RingTest, FullReceiveRingKeepsTheFirst2047BytesAndCountsTheRest) {
    struct Case {
        uint16_t count_before;
        uint16_t count_after;  // five bytes dropped
    };
    for (const Case c : {Case{0, 5}, Case{0xFFFB, 0xFFFF}, Case{0xFFFD, 0xFFFF}, Case{0xFFFF, 0xFFFF}}) {
        SCOPED_TRACE(testing::Message() << "count before " << c.count_before);
        SetUp();
        place_rings(100, 0);  // anywhere in the ring
        serial_link.rx_overflow_count = c.count_before;
        serial_install();
        std::vector<uint8_t> sent(RX_RING_SIZE - 1 + 5);
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 256);
        peer.send(sent, START_RATE);
        const Nanoseconds all_sent = line_frame_time(START_RATE) * (sent.size() + 2);
        run_for(all_sent);

        EXPECT_EQ(rx_waiting(), RX_RING_SIZE - 1);
        EXPECT_EQ(serial_link.rx_read_pos, 100);
        EXPECT_EQ(serial_link.rx_overflow_count, c.count_after);
        EXPECT_EQ(uart().overruns, 0u) << "the handler kept up with the line";

        std::vector<uint8_t> got;
        uint8_t byte = 0;
        while (serial_get_byte(byte)) got.push_back(byte);
        EXPECT_EQ(got, std::vector<uint8_t>(sent.begin(), sent.begin() + (RX_RING_SIZE - 1)));

        // Room again: the next byte is stored as usual.
        peer.send({0xEE}, START_RATE);
        ASSERT_TRUE(run_until([] { return rx_waiting() == 1; }, 10 * MS));
        serial_get_byte(byte);
        EXPECT_EQ(byte, 0xEE);
        EXPECT_EQ(serial_link.rx_overflow_count, c.count_after);
        TearDown();
    }
}

}  // namespace
