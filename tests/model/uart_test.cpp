// The 16550 (in 16450 mode) driven through its ports, with time stepped
// explicitly on the virtual clock.
#include "model_fixture.h"

namespace {

class UartTest : public ModelTest {};

TEST_F(UartTest, EnablingThreInterruptWithEmptyThrRaisesIt) {
    program_com2(12, 0x00, 0x0B);
    EXPECT_EQ(ports_in(IIR), IIR_NONE);
    ports_out(IER, 0x02);
    EXPECT_EQ(ports_in(IIR), IIR_THRE);
    // Reading IIR while it showed THRE acknowledged it.
    EXPECT_EQ(ports_in(IIR), IIR_NONE);
    // Writing the same enable again is no new 0-to-1 change.
    ports_out(IER, 0x02);
    EXPECT_EQ(ports_in(IIR), IIR_NONE);
    ports_out(IER, 0x00);
    ports_out(IER, 0x03);
    EXPECT_EQ(ports_in(IIR), IIR_THRE);
}

TEST_F(UartTest, ReceivedDataOutranksThreAndReadingIirThenLeavesThrePending) {
    program_com2(12, 0x03, 0x0B);
    line_send_to_pc('A', 9600);
    EXPECT_EQ(ports_in(IIR), IIR_RX);
    // IIR showed received data, so THRE was not acknowledged by that read.
    EXPECT_EQ(ports_in(IIR), IIR_RX);
    EXPECT_EQ(ports_in(RBR), 'A');
    EXPECT_EQ(ports_in(IIR), IIR_THRE);
    EXPECT_EQ(ports_in(IIR), IIR_NONE);
}

TEST_F(UartTest, LineStatusOutranksReceivedDataAndClearsOnLsrRead) {
    program_com2(12, 0x05, 0x0B);
    line_send_to_pc('A', 9600);
    line_send_to_pc('B', 9600);  // overruns 'A'
    EXPECT_EQ(ports_in(IIR), IIR_LINE);
    EXPECT_EQ(ports_in(LSR) & (LSR_OE | LSR_DR), LSR_OE | LSR_DR);
    EXPECT_EQ(ports_in(IIR), IIR_RX);
    EXPECT_EQ(ports_in(LSR) & LSR_OE, 0);
}

// THR moves into the idle shift register one bit time after the write;
// THRE comes with that move, TEMT only when the last stop bit has ended.
TEST_F(UartTest, WritingThrClearsThreUntilTheByteMovesToTheShiftRegister) {
    RecordingEndpoint peer;
    line_attach(&peer);
    program_com2(12, 0x02, 0x0B);
    EXPECT_EQ(ports_in(IIR), IIR_THRE);
    const Nanoseconds bit = 1'000'000'000 / 9600;  // 104166.67 ns, rounded
    const Nanoseconds frame = 10 * bit + 7;       // 10 bits at 9600 bit/s
    ASSERT_EQ(uart_frame_time(com2()), frame);
    const Nanoseconds written = clock_now();
    ports_out(THR, 0x11);
    EXPECT_EQ(ports_in(LSR) & (LSR_THRE | LSR_TEMT), 0);
    EXPECT_EQ(ports_in(IIR), IIR_NONE);
    clock_run_until(written + bit - 1);
    EXPECT_EQ(ports_in(LSR) & (LSR_THRE | LSR_TEMT), 0) << "still in THR";
    clock_run_until(written + bit + 1);
    EXPECT_EQ(ports_in(LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE) << "in the shift register";
    EXPECT_EQ(ports_in(IIR), IIR_THRE);
    ports_out(THR, 0x22);  // waits in THR behind 0x11
    EXPECT_EQ(ports_in(LSR) & (LSR_THRE | LSR_TEMT), 0);
    EXPECT_EQ(ports_in(IIR), IIR_NONE);

    const Nanoseconds start = written + bit + 1;  // the transfer, rounded as the model rounds
    clock_run_until(start + frame - 3);
    EXPECT_TRUE(peer.bytes.empty());
    clock_run_until(start + frame);
    ASSERT_EQ(peer.bytes.size(), 1u);
    EXPECT_EQ(peer.bytes[0].byte, 0x11);
    EXPECT_EQ(ports_in(IIR), IIR_THRE);  // 0x22 moved on at once, THR empty again
    EXPECT_EQ(ports_in(LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE) << "0x22 still shifting";
    clock_run_until(start + 2 * frame);
    ASSERT_EQ(peer.bytes.size(), 2u);
    EXPECT_EQ(peer.bytes[1].byte, 0x22);
    EXPECT_EQ(peer.bytes[1].at - peer.bytes[0].at, frame) << "back to back";
    EXPECT_EQ(ports_in(LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
}

TEST_F(UartTest, WritingThrWhileThreIsPendingGivesTheIrqANewEdge) {
    unmask_irq(COM2_IRQ);
    cpu_set_interrupt_flag(false);
    program_com2(12, 0x02, 0x0B);  // THRE pending, line high
    ASSERT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), COM2_VECTOR);
    ports_out(PIC_CMD, EOI);
    EXPECT_FALSE(pic_intr());
    ports_out(THR, 'a');  // THRE falls with the write and rises as 'a' moves on
    EXPECT_FALSE(pic_intr());
    clock_run_for(uart_frame_time(com2()) / 10 + 1);
    EXPECT_TRUE(pic_intr());
}

TEST_F(UartTest, Out2GatesTheInterruptOntoTheIrqLine) {
    unmask_irq(COM2_IRQ);
    cpu_set_interrupt_flag(false);
    program_com2(12, 0x01, 0x03);  // DTR and RTS, no OUT2
    line_send_to_pc('x', 9600);
    EXPECT_TRUE(uart_interrupt_output(com2()));
    EXPECT_EQ(pic_irr() & (1 << COM2_IRQ), 0);
    ports_out(MCR, 0x0B);  // OUT2 on: the pending condition now reaches the 8259
    EXPECT_NE(pic_irr() & (1 << COM2_IRQ), 0);
}

TEST_F(UartTest, UnreadByteIsOverrunByTheNextOne) {
    program_com2(12, 0x00, 0x0B);
    line_send_to_pc('1', 9600);
    line_send_to_pc('2', 9600);
    EXPECT_EQ(com2().overruns, 1u);
    const uint8_t lsr = ports_in(LSR);
    EXPECT_EQ(lsr & (LSR_DR | LSR_OE), LSR_DR | LSR_OE);
    EXPECT_EQ(ports_in(RBR), '2');
    EXPECT_EQ(ports_in(LSR) & (LSR_DR | LSR_OE), 0);  // OE cleared by the read of LSR
}

TEST_F(UartTest, ByteSentAtAnotherRateArrivesGarbledWithFramingError) {
    program_com2(12, 0x00, 0x0B);  // 9600
    line_send_to_pc(0x51, 19200);
    const uint8_t lsr = ports_in(LSR);
    EXPECT_EQ(lsr & (LSR_DR | LSR_FE), LSR_DR | LSR_FE);
    // Sampled at the sender's bits 3, 5, 7 (d2, d4, d6 of 0101 0001), then
    // on the stop bit and the idle line: 1111 1110.
    EXPECT_EQ(ports_in(RBR), 0xFE);
    EXPECT_EQ(ports_in(LSR) & LSR_FE, 0);

    // At the matching rate, or with no rate carried, it arrives intact.
    for (uint32_t rate : {9600u, 0u}) {
        line_send_to_pc(0x51, rate);
        EXPECT_EQ(ports_in(LSR) & LSR_FE, 0) << rate;
        EXPECT_EQ(ports_in(RBR), 0x51) << rate;
    }
}

struct FrameCase {
    uint16_t divisor;
    uint8_t lcr;
    uint32_t multiplier;
    uint32_t rate;
    Nanoseconds frame;
};

TEST_F(UartTest, FrameTimeFollowsDivisorWordLengthStopBitsParityAndClock) {
    const FrameCase cases[] = {
        {12, 0x03, 1, 9600, 1041667},     // 8N1: 10 bits
        {1, 0x03, 1, 115200, 86806},
        {6, 0x03, 1, 19200, 520833},
        {12, 0x07, 1, 9600, 1145833},     // 8N2: 11 bits
        {12, 0x0B, 1, 9600, 1145833},     // 8E1: 11 bits
        {12, 0x02, 1, 9600, 937500},      // 7N1: 9 bits
        {12, 0x04, 1, 9600, 781250},      // 5N1.5: 7.5 bits
        {96, 0x03, 8, 9600, 1041667},     // 8x clock, divisor 96
        {12, 0x03, 8, 76800, 130208},
        {0, 0x03, 1, 1, 5688888889},      // divisor 0 counts as 65536
    };
    for (const FrameCase& c : cases) {
        MachineSettings s = quiet_machine();
        s.uart_clock_multiplier = c.multiplier;
        machine_reset(s);
        ports_out(LCR, 0x80);
        ports_out(DLL, static_cast<uint8_t>(c.divisor));
        ports_out(DLM, static_cast<uint8_t>(c.divisor >> 8));
        ports_out(LCR, c.lcr);
        EXPECT_EQ(uart_bit_rate(com2()), c.rate) << c.divisor << "/" << int(c.lcr);
        EXPECT_EQ(uart_frame_time(com2()), c.frame) << c.divisor << "/" << int(c.lcr);
    }
}

TEST_F(UartTest, DlabBanksDivisorLatchOverRbrThrAndIer) {
    program_com2(12, 0x03, 0x0B);
    ports_out(LCR, 0x83);
    EXPECT_EQ(ports_in(DLL), 12);
    EXPECT_EQ(ports_in(DLM), 0);
    ports_out(DLL, 6);  // not a THR write: nothing is sent
    EXPECT_EQ(com2().bytes_sent + (com2().shifting ? 1 : 0), 0u);
    ports_out(LCR, 0x03);
    EXPECT_EQ(ports_in(IER), 0x03);
    EXPECT_EQ(uart_bit_rate(com2()), 19200u);
    ports_out(SCR, 0x5A);
    EXPECT_EQ(ports_in(SCR), 0x5A);
    EXPECT_EQ(ports_in(MCR), 0x0B);
}

TEST_F(UartTest, ModemStatusDeltasAreLatchedAndClearedByReadingMsr) {
    RecordingEndpoint peer;
    program_com2(12, 0x08, 0x0B);
    EXPECT_EQ(ports_in(MSR), 0x00);
    line_attach(&peer);  // a powered device raises CTS, DSR and DCD
    EXPECT_EQ(ports_in(IIR), IIR_MODEM);
    EXPECT_EQ(ports_in(MSR), 0xB0 | 0x0B);
    EXPECT_EQ(ports_in(MSR), 0xB0);
    EXPECT_EQ(ports_in(IIR), IIR_NONE);
    uart_set_modem_inputs(com2(), true, true, true, true);
    EXPECT_EQ(ports_in(MSR), 0xF0);  // RI rising: no delta
    uart_set_modem_inputs(com2(), true, true, false, true);
    EXPECT_EQ(ports_in(MSR), 0xB4);  // RI trailing edge: TERI
}

TEST_F(UartTest, LoopbackSendsToItsOwnReceiverAndKeepsTheIrqLineLow) {
    RecordingEndpoint peer;
    line_attach(&peer);
    unmask_irq(COM2_IRQ);
    cpu_set_interrupt_flag(false);
    program_com2(12, 0x01, 0x1B);
    ports_out(THR, 0x42);
    clock_run_for(uart_bit_time(com2()) + uart_frame_time(com2()));
    EXPECT_TRUE(peer.bytes.empty());
    EXPECT_EQ(ports_in(LSR) & LSR_DR, LSR_DR);
    EXPECT_TRUE(uart_interrupt_output(com2()));
    EXPECT_EQ(pic_irr() & (1 << COM2_IRQ), 0);
    EXPECT_EQ(ports_in(RBR), 0x42);
    // The modem inputs follow the UART's own outputs: RTS->CTS, DTR->DSR, OUT2->DCD.
    EXPECT_EQ(ports_in(MSR) & 0xF0, 0xB0);
    // The line saw DTR and RTS drop when loopback began.
    ASSERT_FALSE(peer.controls.empty());
    EXPECT_EQ(peer.controls.back(), std::make_pair(false, false));
}

TEST_F(UartTest, WordLengthMasksTheReceivedAndTransmittedByte) {
    RecordingEndpoint peer;
    line_attach(&peer);
    program_com2(12, 0x00, 0x0B);
    ports_out(LCR, 0x02);  // 7 data bits
    line_send_to_pc(0xC1, 9600);
    EXPECT_EQ(ports_in(RBR), 0x41);
    ports_out(THR, 0xC1);
    clock_run_for(uart_bit_time(com2()) + uart_frame_time(com2()));
    ASSERT_EQ(peer.bytes.size(), 1u);
    EXPECT_EQ(peer.bytes[0].byte, 0x41);
}

TEST_F(UartTest, TheWiredLineHearsRateFrameAndControlChanges) {
    RecordingEndpoint peer;
    line_attach(&peer);
    ASSERT_EQ(peer.settings.size(), 1u);  // announced on attach
    peer.settings.clear();
    peer.controls.clear();
    program_com2(6, 0x00, 0x0B);
    // LCR 80h (DLAB only) is no change on the line; DLL 6 is; DLM 0 is
    // not; LCR 03h is a new frame, announced without DLAB.
    const std::vector<std::pair<uint32_t, uint8_t>> expected = {{19200, 0x00}, {19200, 0x03}};
    EXPECT_EQ(peer.settings, expected);
    // Setting and clearing DLAB around an unchanged divisor changes nothing.
    ports_out(LCR, 0x83);
    ports_out(DLL, 6);
    ports_out(LCR, 0x03);
    EXPECT_EQ(peer.settings, expected);
    ASSERT_EQ(peer.controls.size(), 1u);
    EXPECT_EQ(peer.controls[0], std::make_pair(true, true));
}

TEST_F(UartTest, BytesOfAPortThatIsNotWiredVanish) {
    RecordingEndpoint peer;
    line_attach(&peer);
    Uart* com1 = uart_at(0x3F8);
    ASSERT_NE(com1, nullptr);
    ports_out(0x3F8 + 3, 0x80);
    ports_out(0x3F8, 12);
    ports_out(0x3F8 + 3, 0x03);
    ports_out(0x3F8, 'z');
    clock_run_for(uart_bit_time(*com1) + uart_frame_time(*com1));
    EXPECT_EQ(com1->bytes_sent, 1u);
    EXPECT_TRUE(peer.bytes.empty());
}

}  // namespace
