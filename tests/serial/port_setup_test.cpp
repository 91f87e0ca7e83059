// serial_install, serial_remove and serial_set_divisor: what reaches the
// ports and in which order, the vectors and the 8259 mask they leave, and
// what they leave alone.
#include "serial_fixture.h"

#include "devices/cpu.h"
#include "devices/pic.h"
#include "base/link_settings.h"
#include "serial/handlers.h"
#include "serial/hw.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"
#include "serial/uart_registers.h"
#include "devices/vectors.h"

using namespace vantor::pc;

namespace {

constexpr uint16_t BASE = 0x2F8;

using PortSetupTest = SerialTest;

TEST_F(PortSetupTest, InstallProgramsTheUartInOrderAndUnmasksTheIrq) {
    const uint8_t imr_before = pic_imr();
    ports_trace_start();
    serial_install();
    const auto trace = ports_trace_stop();

    expect_trace(trace, {
        R(BASE + UART_RBR),
        W(BASE + UART_IER, 0x03),
        R(BASE + UART_IER),
        R(BASE + UART_IIR),
        W(BASE + UART_FCR, 0x00),
        // serial_set_divisor, with LCR still at its power-on 00h.
        R(BASE + UART_LCR),
        W(BASE + UART_LCR, 0x80),
        W(BASE + UART_DLL, 0x02),
        W(BASE + UART_DLM, 0x00),
        W(BASE + UART_LCR, 0x00),
        W(BASE + UART_LCR, 0x03),
        W(BASE + UART_MCR, 0x0B),
        R(BASE + UART_MCR),
        R(BASE + UART_LSR),
        R(BASE + UART_MSR),
        R(PIC_MASK),
        W(PIC_MASK, static_cast<uint8_t>(imr_before & ~0x08)),
        W(PIC_COMMAND, PIC_EOI),
    });
    EXPECT_EQ(uart().ier, 0x03);
    EXPECT_EQ(uart().lcr, 0x03);
    EXPECT_EQ(uart().mcr, 0x0B);
    EXPECT_EQ(uart_divisor(uart()), 2u);
    EXPECT_TRUE(cpu_interrupt_flag());
    // The THR-empty indication raised by enabling it was cleared by the IIR read.
    EXPECT_EQ(uart_peek_iir(uart()) & 0x07, UART_IIR_NO_INT);
}

TEST_F(PortSetupTest, InstallEnablesInterruptsEvenWhenCalledWithThemOff) {
    hw_disable_interrupts();
    serial_install();
    EXPECT_TRUE(cpu_interrupt_flag());
    hw_disable_interrupts();
    serial_remove();
    EXPECT_TRUE(cpu_interrupt_flag());
}

TEST_F(PortSetupTest, RemoveRestoresVectorsThenMasksTheIrq) {
    serial_install();
    const uint8_t imr_installed = pic_imr();
    ports_trace_start();
    serial_remove();
    const auto trace = ports_trace_stop();

    expect_trace(trace, {
        R(PIC_MASK),
        W(PIC_MASK, static_cast<uint8_t>(imr_installed | 0x08)),
        W(PIC_COMMAND, PIC_EOI),
    });
    // The UART stays as programmed.
    EXPECT_EQ(uart().ier, 0x03);
    EXPECT_EQ(uart().lcr, 0x03);
    EXPECT_EQ(uart().mcr, 0x0B);
}

// Install, remove, install, remove as the main sequence does: the vectors
// end as they began, and the IRQ ends masked whatever it was before.
TEST_F(PortSetupTest, TwoInstallRemovePairsLeaveVectorsAsFoundAndTheIrqMasked) {
    for (bool unmasked_before : {false, true}) {
        SCOPED_TRACE(unmasked_before ? "IRQ 3 unmasked before" : "IRQ 3 masked before");
        SetUp();
        if (unmasked_before) hw_out(PIC_MASK, static_cast<uint8_t>(pic_imr() & ~0x08));
        const uint8_t imr_before = pic_imr();
        const FarPointer irq_before = hw_get_vector(0x0B);
        const FarPointer tick_before = hw_get_vector(TICK_VECTOR);

        for (int pair = 0; pair < 2; ++pair) {
            serial_install();
            EXPECT_EQ(hw_get_vector(0x0B), PROGRAM_UART_ENTRY);
            EXPECT_EQ(hw_get_vector(TICK_VECTOR), PROGRAM_TICK_ENTRY);
            EXPECT_EQ(saved_irq_vector, irq_before);
            EXPECT_EQ(saved_tick_vector, tick_before);
            EXPECT_EQ(pic_imr() & 0x08, 0);
            serial_remove();
        }

        EXPECT_EQ(hw_get_vector(0x0B), irq_before);
        EXPECT_EQ(hw_get_vector(TICK_VECTOR), tick_before);
        EXPECT_EQ(pic_imr(), static_cast<uint8_t>(imr_before | 0x08));
        TearDown();
    }
}

// IRQ n takes vector n + 8 and mask bit n, IRQ 2 included.
TEST_F(PortSetupTest, EachIrqUsesVectorNPlus8AndMaskBitN) {
    for (uint8_t irq : {2, 3, 4, 5, 7}) {
        SCOPED_TRACE(testing::Message() << "IRQ " << int(irq));
        SetUp();
        link_settings.irq = irq;
        const uint8_t vector = static_cast<uint8_t>(irq + 8);
        const uint8_t bit = static_cast<uint8_t>(1u << irq);
        const FarPointer before = hw_get_vector(vector);
        const uint8_t other_bits = static_cast<uint8_t>(pic_imr() & ~bit);

        ports_trace_start();
        serial_install();
        auto trace = ports_trace_stop();
        ASSERT_GE(trace.size(), 3u);
        EXPECT_EQ(trace[trace.size() - 2], (PortAccess{true, PIC_MASK, other_bits}));
        EXPECT_EQ(hw_get_vector(vector), PROGRAM_UART_ENTRY);
        EXPECT_EQ(saved_irq_vector, before);

        serial_remove();
        EXPECT_EQ(hw_get_vector(vector), before);
        EXPECT_EQ(pic_imr(), static_cast<uint8_t>(other_bits | bit));
        TearDown();
    }
}

TEST_F(PortSetupTest, ByteHeldByTheUartAtInstallIsDiscarded) {
    uart_receive_from_line(uart(), 0x5A, 0);
    ASSERT_TRUE(uart_peek_lsr(uart()) & UART_LSR_DR);

    serial_install();
    EXPECT_FALSE(uart_peek_lsr(uart()) & UART_LSR_DR);
    run_for(10 * NANOSECONDS_PER_MILLISECOND);
    EXPECT_EQ(rx_waiting(), 0);

    // The next byte on the line is delivered as usual.
    peer.send({0x41}, START_RATE);
    ASSERT_TRUE(run_until([] { return rx_waiting() == 1; }, 10 * NANOSECONDS_PER_MILLISECOND));
    uint8_t byte = 0;
    EXPECT_EQ(serial_get_byte(byte), -1);
    EXPECT_EQ(byte, 0x41);
}

// The rings, their positions and the flags are the link's own: removing the
// port and installing it again leaves all of them alone, and the bytes
// that waited go where they were going.
TEST_F(PortSetupTest, RingsAndFlagsSurviveRemoveAndInstall) {
    serial_install();
    serial_link.flow_control_active = 1;
    peer.send({XOFF, 'o', 'k'}, START_RATE);
    ASSERT_TRUE(run_until([] { return rx_waiting() == 2; }, 10 * NANOSECONDS_PER_MILLISECOND));
    ASSERT_EQ(serial_link.xoff_received, 1);
    for (uint8_t b : {'a', 'b', 'c'}) tx_enqueue(b);
    tx_kick();  // paused: nothing goes out
    ASSERT_EQ(tx_waiting(), 3);

    const uint16_t rx_w = serial_link.rx_write_pos, rx_r = serial_link.rx_read_pos;
    const uint16_t tx_w = serial_link.tx_write_pos, tx_r = serial_link.tx_read_pos;
    serial_remove();
    run_for(50 * NANOSECONDS_PER_MILLISECOND);
    serial_install();

    EXPECT_EQ(serial_link.rx_write_pos, rx_w);
    EXPECT_EQ(serial_link.rx_read_pos, rx_r);
    EXPECT_EQ(serial_link.tx_write_pos, tx_w);
    EXPECT_EQ(serial_link.tx_read_pos, tx_r);
    EXPECT_EQ(serial_link.xoff_received, 1);
    EXPECT_EQ(serial_link.tx_busy, 0);
    EXPECT_EQ(serial_link.flow_control_active, 1);

    uint8_t byte = 0;
    ASSERT_EQ(serial_get_byte(byte), -1);
    EXPECT_EQ(byte, 'o');
    ASSERT_EQ(serial_get_byte(byte), -1);
    EXPECT_EQ(byte, 'k');

    peer.send({XON}, START_RATE);
    ASSERT_TRUE(run_until([] { return serial_link.xoff_received == 0; },
                          10 * NANOSECONDS_PER_MILLISECOND));
    tx_kick();
    ASSERT_TRUE(run_until([&] { return peer.received.size() == 3; },
                          10 * NANOSECONDS_PER_MILLISECOND));
    EXPECT_EQ(peer.received, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(PortSetupTest, RemoveLeavesABusyTransmitterFlagAsItWas) {
    serial_install();
    serial_link.tx_busy = 1;
    serial_remove();
    serial_install();
    EXPECT_EQ(serial_link.tx_busy, 1);
}

// serial_set_divisor opens the divisor latch, loads it and closes it again,
// leaving LCR exactly as it found it.
TEST_F(PortSetupTest, SetDivisorRestoresLcrAndAlwaysWritesDlmZero) {
    struct Case {
        uint8_t lcr_before;
        uint8_t divisor;
    };
    for (Case c : {Case{0x03, 12}, Case{0x03, 1}, Case{0x1B, 6}, Case{0x00, 3}}) {
        SCOPED_TRACE(testing::Message() << "LCR " << int(c.lcr_before) << " divisor "
                                        << int(c.divisor));
        // A stale high byte in the latch, to see it overwritten.
        hw_out(BASE + UART_LCR, 0x80);
        hw_out(BASE + UART_DLM, 0x55);
        hw_out(BASE + UART_LCR, c.lcr_before);
        link_settings.divisor = c.divisor;

        ports_trace_start();
        serial_set_divisor();
        expect_trace(ports_trace_stop(), {
            R(BASE + UART_LCR),
            W(BASE + UART_LCR, static_cast<uint8_t>(c.lcr_before | 0x80)),
            W(BASE + UART_DLL, c.divisor),
            W(BASE + UART_DLM, 0x00),
            W(BASE + UART_LCR, c.lcr_before),
        });
        EXPECT_EQ(uart().lcr, c.lcr_before);
        EXPECT_EQ(uart().dll, c.divisor);
        EXPECT_EQ(uart().dlm, 0x00);
    }
}

// The DLAB window is held with interrupts off, then the caller's state
// comes back: on stays on, off stays off.
TEST_F(PortSetupTest, SetDivisorReturnsToTheCallersInterruptState) {
    serial_install();
    serial_set_divisor();
    EXPECT_TRUE(cpu_interrupt_flag());
    hw_disable_interrupts();
    serial_set_divisor();
    EXPECT_FALSE(cpu_interrupt_flag());
    hw_enable_interrupts();
}

}  // namespace
