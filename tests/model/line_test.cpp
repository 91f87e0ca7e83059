// The line physics shared by every receiver, and the endpoint wiring.
#include "model_fixture.h"

namespace {

struct GarbleCase {
    uint8_t byte;
    uint32_t sent;
    uint32_t received;
    uint8_t expected;
    bool framing_error;
};

TEST(LineGarbleTest, ReceiverSamplesTheSendersWaveformAtItsOwnBitCentres) {
    const GarbleCase cases[] = {
        {0x51, 9600, 9600, 0x51, false},
        {0x51, 0, 9600, 0x51, false},       // no rate carried
        {0x51, 9600, 0, 0x51, false},
        {0x51, 9600, 9800, 0x51, false},    // 2 % off: within tolerance
        {0x51, 9600, 9888, 0x51, false},    // 3 % exactly
        // Twice as fast: the receiver reads d2, d4, d6, then idle line.
        {0x51, 19200, 9600, 0xFE, true},
        {0x00, 19200, 9600, 0xF8, true},
        // Half as fast: samples at 0.75, 1.25, ... sender bits.
        {0x51, 9600, 19200, 0x06, true},
        {0xFF, 9600, 19200, 0xFE, true},
        {0x51, 57600, 115200, 0x06, true},
        // 5 % off: the waveform still reads right, but the rate is wrong.
        {0x51, 9600, 10080, 0x51, true},
    };
    for (const GarbleCase& c : cases) {
        bool fe = !c.framing_error;
        EXPECT_EQ(line_garble(c.byte, c.sent, c.received, &fe), c.expected)
            << int(c.byte) << " " << c.sent << "->" << c.received;
        EXPECT_EQ(fe, c.framing_error) << int(c.byte) << " " << c.sent << "->" << c.received;
    }
}

// Every byte at twice and at half the receiver's rate, by the sampling
// points worked out by hand.  Frame bit 0 is the start bit, 1 to 8 the data
// bits d0 to d7, 9 on the stop bit and the idle line.
TEST(LineGarbleTest, EveryByteReadsWhatTheSamplingPointsFind) {
    for (int b = 0; b < 256; ++b) {
        const auto d = [b](int i) { return (b >> i) & 1; };
        // Sent twice as fast: data bit i is sampled at sender bit 2i + 3,
        // that is d2, d4, d6, then the stop bit and the idle line.
        const int twice = d(2) | d(4) << 1 | d(6) << 2 | 0xF8;
        // Sent half as fast: at sender bits 0, 1, 1, 2, 2, 3, 3, 4 (the
        // start bit, d0, d0, d1, d1, d2, d2, d3).
        const int half = d(0) << 1 | d(0) << 2 | d(1) << 3 | d(1) << 4 | d(2) << 5 | d(2) << 6 | d(3) << 7;
        bool fe = false;
        EXPECT_EQ(line_garble(static_cast<uint8_t>(b), 19200, 9600, &fe), twice) << "byte " << b;
        EXPECT_TRUE(fe);
        fe = false;
        EXPECT_EQ(line_garble(static_cast<uint8_t>(b), 9600, 19200, &fe), half) << "byte " << b;
        EXPECT_TRUE(fe);
    }
}

TEST(LineTest, FrameTimeOfABitRate) {
    EXPECT_EQ(line_frame_time(9600), 1041667u);
    EXPECT_EQ(line_frame_time(115200), 86806u);
    EXPECT_EQ(line_frame_time(9600, 11), 1145833u);
    EXPECT_EQ(line_frame_time(0), 0u);
}

class LineWiringTest : public ModelTest {};

TEST_F(LineWiringTest, AttachAnnouncesTheStateAndRaisesTheDeviceSignals) {
    program_com2(2, 0x00, 0x0B);
    RecordingEndpoint peer;
    line_attach(&peer);
    EXPECT_EQ(line_endpoint(), &peer);
    ASSERT_EQ(peer.settings.size(), 1u);
    EXPECT_EQ(peer.settings[0], std::make_pair(57600u, uint8_t{0x03}));
    ASSERT_EQ(peer.controls.size(), 1u);
    EXPECT_EQ(peer.controls[0], std::make_pair(true, true));
    EXPECT_EQ(ports_in(MSR) & 0xF0, 0xB0);
    line_attach(nullptr);
    EXPECT_NE(line_endpoint(), &peer);
    EXPECT_EQ(ports_in(MSR) & 0xF0, 0x00);
    // Nothing attached: sending works and the bytes vanish.
    ports_out(THR, 'q');
    clock_run_for(uart_bit_time(com2()) + uart_frame_time(com2()));
    EXPECT_EQ(com2().bytes_sent, 1u);
    EXPECT_TRUE(peer.bytes.empty());
}

TEST_F(LineWiringTest, MachineResetDetachesTheEndpoint) {
    RecordingEndpoint peer;
    line_attach(&peer);
    machine_reset(quiet_machine());
    EXPECT_NE(line_endpoint(), &peer);
    ports_out(THR, 'q');
    clock_run_for(NANOSECONDS_PER_SECOND);
    EXPECT_TRUE(peer.bytes.empty());
}

// A far end that has gone holds the transmitter: the byte shifting
// finishes, the next stays in THR and THRE never comes back, so a program
// waiting for room times out.  A new endpoint lets the held byte go.
TEST_F(LineWiringTest, AGoneFarEndHoldsTheTransmitterUntilAnotherIsAttached) {
    program_com2(2, 0x00, 0x0B);
    RecordingEndpoint peer;
    line_attach(&peer);
    ports_out(THR, 'a');
    clock_run_for(uart_bit_time(com2()) + 1);  // 'a' moves on into the shift register
    line_far_end_gone();
    ports_out(THR, 'b');
    clock_run_for(NANOSECONDS_PER_SECOND);
    EXPECT_EQ(peer.bytes.size(), 1u) << "the byte already shifting reaches the line";
    EXPECT_EQ(ports_in(LSR) & 0x60, 0x00) << "THR stays full, THRE and TEMT clear";

    RecordingEndpoint next;
    line_attach(&next);
    EXPECT_FALSE(line_far_end_is_gone());
    clock_run_for(NANOSECONDS_PER_SECOND);
    ports_out(THR, 'c');
    clock_run_for(NANOSECONDS_PER_SECOND);
    ASSERT_EQ(next.bytes.size(), 2u);
    EXPECT_EQ(next.bytes[0].byte, 'b');
    EXPECT_EQ(next.bytes[1].byte, 'c');
    EXPECT_EQ(ports_in(LSR) & 0x60, 0x60);
    line_attach(nullptr);
}

}  // namespace
