// The wait for a reply byte: a byte that has come is taken even when the
// countdown has just run out, an empty ring waits out exactly the
// countdown, and the caller's work runs on every turn of the wait.
#include "serial_fixture.h"

#include "devices/timer.h"
#include "serial/byte_wait.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"

using namespace vantor::pc;

namespace {

using ByteWaitTest = SerialTest;

unsigned turns = 0;
void count_turn() { ++turns; }

// A byte in the receive ring, as uart_interrupt leaves it.
void place_received(uint8_t byte) {
    serial_link.rx_ring[serial_link.rx_write_pos] = byte;
    serial_link.rx_write_pos = static_cast<uint16_t>((serial_link.rx_write_pos + 1) & (RX_RING_SIZE - 1));
}

TEST_F(ByteWaitTest, AByteThatHasComeIsTakenEvenWhenTheTimeIsUp) {
    place_received(0x5A);
    tick_countdown.reply = 0;
    turns = 0;
    uint8_t byte = 0;
    EXPECT_TRUE(serial_wait_for_byte(byte, count_turn));
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(turns, 0u);
}

TEST_F(ByteWaitTest, WithNothingReceivedItWaitsOutTheCountdownTurnByTurn) {
    serial_install();
    run_one_tick();
    const uint64_t first = timer_ticks();
    tick_countdown.reply = 5;
    turns = 0;
    uint8_t byte = 0x77;
    EXPECT_FALSE(serial_wait_for_byte(byte, count_turn));
    EXPECT_EQ(byte, 0x77) << "no byte came, so none is handed back";
    EXPECT_EQ(timer_ticks() - first, 5u);
    EXPECT_GE(turns, 5u) << "the caller's work runs at least once a tick";
    serial_remove();
}

TEST_F(ByteWaitTest, WithoutWorkOfItsOwnItOnlyWaits) {
    serial_install();
    tick_countdown.reply = 2;
    uint8_t byte = 0;
    EXPECT_FALSE(serial_wait_for_byte(byte, nullptr));
    EXPECT_EQ(tick_countdown.reply, 0);
    serial_remove();
}

}  // namespace
