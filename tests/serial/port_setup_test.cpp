// serial_install, serial_remove and serial_set_divisor: what reaches the
// ports and in which order, the vectors and the 8259 mask they leave, and
// what they leave alone.
#include "serial_fixture.h"

#include <string>
#include <vector>

#include "devices/cpu.h"
#include "devices/pic.h"
#include "base/link_settings.h"
#include "serial/handlers.h"
#include "serial/hw.h"
#include "serial/port_setup.h"
#include "serial/slave_pic.h"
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
        // DLAB is clear at power-on: LCR is only read.
        R(BASE + UART_LCR),
        // IER and MCR as found, for the removal.
        R(BASE + UART_IER),
        R(BASE + UART_MCR),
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

// The removal masks the input while it takes OUT2 away, then puts the bits
// back as found; IER and OUT2 go back as found, DTR and RTS stay on.  On an
// AT's IRQ 2 the input held masked is the slave's; the cascade, found
// closed here, is closed again after.
TEST_F(PortSetupTest, RemoveQuietsTheUartAndPutsTheMaskBitsBackAsFound) {
    for (uint8_t irq : {3, 2}) {
        SCOPED_TRACE(testing::Message() << "IRQ " << int(irq));
        SetUpOn(PcModel::At, irq);
        link_settings.irq = irq;
        const bool via_slave = irq == 2;
        if (via_slave) hw_out(PIC_MASK, static_cast<uint8_t>(pic_imr() | 0x04));
        const uint8_t master_before = pic_imr();
        const uint8_t slave_before = pic_slave_imr();
        serial_install();
        const uint8_t master_installed = pic_imr();
        const uint8_t slave_installed = pic_slave_imr();
        ports_trace_start();
        serial_remove();
        const auto trace = ports_trace_stop();

        const std::vector<ExpectedAccess> quiet_uart = {
            W(BASE + UART_IER, 0x00),
            R(BASE + UART_MCR),
            W(BASE + UART_MCR, 0x03),
        };
        std::vector<ExpectedAccess> expected;
        if (via_slave) {
            expected = {R(PIC_SLAVE_MASK), W(PIC_SLAVE_MASK, static_cast<uint8_t>(slave_installed | 0x02))};
            expected.insert(expected.end(), quiet_uart.begin(), quiet_uart.end());
            expected.insert(expected.end(), {R(PIC_SLAVE_MASK), W(PIC_SLAVE_MASK, slave_before),
                                             R(PIC_MASK), W(PIC_MASK, master_before)});
        } else {
            expected = {R(PIC_MASK), W(PIC_MASK, static_cast<uint8_t>(master_installed | 0x08))};
            expected.insert(expected.end(), quiet_uart.begin(), quiet_uart.end());
            expected.insert(expected.end(), {R(PIC_MASK), W(PIC_MASK, master_before)});
        }
        expected.push_back(W(PIC_COMMAND, PIC_EOI));
        expect_trace(trace, expected);
        EXPECT_EQ(pic_imr(), master_before);
        EXPECT_EQ(pic_slave_imr(), slave_before);
        EXPECT_EQ(uart().ier, 0x00);
        EXPECT_EQ(uart().lcr, 0x03);
        EXPECT_EQ(uart().mcr, 0x03);
        EXPECT_EQ(uart_divisor(uart()), 2u);
        TearDown();
    }
}

// What a previous program left in the UART comes back, whatever it was.
TEST_F(PortSetupTest, RemovePutsBackTheIerAndOut2ThatInstallFound) {
    for (uint8_t found_ier : {0x00, 0x01, 0x0F}) {
        for (uint8_t found_mcr : {0x00, 0x08, 0x0B}) {
            SCOPED_TRACE(testing::Message() << "IER " << int(found_ier) << " MCR " << int(found_mcr));
            SetUp();
            hw_out(BASE + UART_IER, found_ier);
            hw_out(BASE + UART_MCR, found_mcr);
            serial_install();
            serial_remove();
            EXPECT_EQ(uart().ier, found_ier);
            EXPECT_EQ(uart().mcr & 0x08, found_mcr & 0x08);
            EXPECT_EQ(uart().mcr & 0x03, 0x03) << "DTR and RTS stay as the install set them";
            TearDown();
        }
    }
}

// A program before us left DLAB set: the install clears it before any
// access meant for RBR and IER, so IER really gets 03h.
TEST_F(PortSetupTest, InstallClearsADlabLeftSetBeforeItTouchesIer) {
    hw_out(BASE + UART_LCR, 0x83);
    hw_out(BASE + UART_DLL, 0x0C);
    hw_out(BASE + UART_DLM, 0x00);
    ports_trace_start();
    serial_install();
    const auto trace = ports_trace_stop();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0], (PortAccess{false, BASE + UART_LCR, 0x83}));
    EXPECT_EQ(trace[1], (PortAccess{true, BASE + UART_LCR, 0x03}));
    EXPECT_EQ(uart().ier, 0x03);
    EXPECT_EQ(uart_divisor(uart()), 2u);
    serial_remove();
    EXPECT_EQ(uart().ier, 0x00) << "the IER behind the latch, read with DLAB clear";
}

struct MaskCase {
    PcModel pc;
    uint8_t irq;
    bool masked_before;
    bool cascade_closed;  // an AT whose master input 2 was found masked
};

std::string mask_case_name(const MaskCase& c) {
    return std::string(c.pc == PcModel::At ? "AT" : "XT") + " IRQ " + std::to_string(c.irq) +
           (c.masked_before ? " masked" : " unmasked") + (c.cascade_closed ? ", cascade closed" : "");
}

// Every IRQ on both machines, masked and unmasked before, and on an AT with
// the cascade found open and closed: while installed the port's input is
// open (on an AT's IRQ 2 that is slave input 1, with the cascade open);
// after two install/remove pairs both masks are exactly as found, other
// devices' bits and the cascade's included, and so are the vectors.
TEST_F(PortSetupTest, MasksAndVectorsEndExactlyAsFoundOnEveryIrqOfBothMachines) {
    std::vector<MaskCase> cases;
    for (PcModel pc : {PcModel::At, PcModel::Xt})
        for (uint8_t irq : {2, 3, 4, 5, 7})
            for (bool masked : {true, false})
                for (bool cascade_closed : {false, true})
                    if (pc == PcModel::At || !cascade_closed) cases.push_back({pc, irq, masked, cascade_closed});
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(mask_case_name(c));
        SetUpOn(c.pc, c.irq);
        link_settings.irq = c.irq;
        const bool at = c.pc == PcModel::At;
        const bool via_slave = at && c.irq == 2;
        // Another driver's bits changed before the run: IRQ 6 open, IRQ 5
        // or 7 the other way round from the BIOS's boot state.
        uint8_t master = pic_imr();
        master = static_cast<uint8_t>(master ^ (c.irq == 5 ? 0x80 : 0x20));
        if (!via_slave) {
            master = c.masked_before ? static_cast<uint8_t>(master | (1u << c.irq))
                                     : static_cast<uint8_t>(master & ~(1u << c.irq));
        }
        if (c.cascade_closed) master = static_cast<uint8_t>(master | 0x04);
        hw_out(PIC_MASK, master);
        if (at) {
            const uint8_t slave = c.masked_before ? 0xBE : 0xBC;
            hw_out(PIC_SLAVE_MASK, slave);
        }
        const uint8_t master_before = pic_imr();
        const uint8_t slave_before = at ? pic_slave_imr() : 0;
        // On an AT, IRQ 2 is taken on the slave input's own vector.
        const uint8_t vector = via_slave ? 0x71 : static_cast<uint8_t>(c.irq + 8);
        const FarPointer irq_before = hw_get_vector(vector);
        const FarPointer vector_0a_before = hw_get_vector(0x0A);
        const FarPointer tick_before = hw_get_vector(TICK_VECTOR);

        for (int pair = 0; pair < 2; ++pair) {
            serial_install();
            EXPECT_EQ(hw_get_vector(vector), PROGRAM_UART_ENTRY);
            if (via_slave) {
                EXPECT_EQ(hw_get_vector(0x0A), PROGRAM_UART_ENTRY) << "0Ah taken as well";
                EXPECT_EQ(pic_slave_imr() & 0x02, 0) << "IRQ 9 open";
                EXPECT_EQ(pic_imr(), static_cast<uint8_t>(master_before & ~0x04))
                    << "the cascade open, nothing else on the master";
                EXPECT_EQ(pic_slave_imr(), static_cast<uint8_t>(slave_before & ~0x02));
            } else {
                EXPECT_EQ(pic_imr(), static_cast<uint8_t>(master_before & ~(1u << c.irq)));
                if (at) {
                    EXPECT_EQ(pic_slave_imr(), slave_before);
                }
            }
            serial_remove();
        }

        EXPECT_EQ(pic_imr(), master_before);
        if (at) {
            EXPECT_EQ(pic_slave_imr(), slave_before);
        }
        EXPECT_EQ(hw_get_vector(vector), irq_before);
        EXPECT_EQ(hw_get_vector(0x0A), vector_0a_before);
        EXPECT_EQ(hw_get_vector(TICK_VECTOR), tick_before);
        TearDown();
    }
}

// IRQ 2 on an AT: the port's interrupt arrives on vector 71h, and the
// handler ends it on the slave (its level only) and then on the master.
TEST_F(PortSetupTest, Irq2OnAnAtIsServedOnVector71hAndEndedAtBothControllers) {
    SetUpOn(PcModel::At, 2);
    link_settings.irq = 2;
    serial_install();
    peer.send({0x41, 0x42}, START_RATE);
    ASSERT_TRUE(run_until([] { return rx_waiting() == 2; }, 10 * NANOSECONDS_PER_MILLISECOND));
    EXPECT_EQ(pic_isr(), 0x00);
    EXPECT_EQ(pic_slave_isr(), 0x00);
    // With the BIOS's own INT 71h gone from the path, a BIOS that does not
    // pass IRQ 9 on to INT 0Ah makes no difference.
    vectors_register_code(BIOS_IRQ9_ENTRY, "INT 71h that only ends the slave's part",
                          [] { ports_out(0xA0, 0x20); });
    peer.send({0x43}, START_RATE);
    ASSERT_TRUE(run_until([] { return rx_waiting() == 3; }, 10 * NANOSECONDS_PER_MILLISECOND));
    serial_remove();
    EXPECT_EQ(hw_get_vector(0x71), BIOS_IRQ9_ENTRY);
}

// A bit that another driver changes while we are installed is its own:
// the removal changes only the port's bit.
TEST_F(PortSetupTest, RemoveChangesNoOtherMaskBit) {
    serial_install();
    hw_out(PIC_MASK, static_cast<uint8_t>(pic_imr() & ~0x20));  // IRQ 5 opened meanwhile
    const uint8_t during = pic_imr();
    serial_remove();
    EXPECT_EQ(pic_imr(), static_cast<uint8_t>(during | 0x08));
}

// An AT answers through its BIOS; a PC or XT has neither the configuration
// table nor an AT model byte.
TEST(SlavePicDecision, FollowsTheConfigurationTableOrElseTheModelByte) {
    struct Case {
        int16_t features;
        uint8_t model;
        bool slave;
    };
    const Case cases[] = {
        {0x70, 0xFC, true},    // AT-class BIOS with the table
        {0x30, 0xFC, false},   // the table says no second 8259
        {0x00, 0xFC, false},   // ... and so does one with every feature bit clear
        {0x40, 0xFE, true},    // the table wins over the model byte
        {-1, 0xFC, true},      // the first AT BIOS: no table
        {-1, 0xF8, true},      // PS/2 model 80
        {-1, 0xFE, false},     // XT
        {-1, 0xFB, false},     // XT, later BIOS
        {-1, 0xFF, false},     // PC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "features " << c.features << " model " << int(c.model));
        EXPECT_EQ(slave_pic_reported(c.features, c.model), c.slave);
    }
}

TEST_F(PortSetupTest, TheModelsBiosesAnswerAtAndXt) {
    EXPECT_TRUE(slave_pic_present());
    SetUpOn(PcModel::Xt, 3);
    EXPECT_FALSE(slave_pic_present());
}

// An interrupt whose request vanished arrives as IRQ 7 with ISR bit 7
// clear.  On /I=7 it must not be ended: the EOI would end the interrupt
// that is really in service (here IRQ 5's, whose handler has enabled
// interrupts), and the UART is not touched.
TEST_F(PortSetupTest, SpuriousIrq7GetsNoEoiAndNoUartWork) {
    SetUpOn(PcModel::At, 7);
    link_settings.irq = 7;
    serial_install();
    hw_out(PIC_MASK, static_cast<uint8_t>(pic_imr() & ~0x28));  // IRQ 3 and 5 open
    hw_disable_interrupts();
    pic_set_irq_line(5, true);
    ASSERT_EQ(pic_acknowledge(), 0x0D);  // IRQ 5 in service, its handler runs
    hw_enable_interrupts();
    ports_trace_start();
    cpu_pulse_irq_line(3);  // gone before the acknowledge
    const auto trace = ports_trace_stop();
    EXPECT_EQ(pic_isr(), 0x20) << "IRQ 5 is still in service";
    for (const PortAccess& access : trace) {
        EXPECT_FALSE(access.port >= BASE && access.port < BASE + 8) << "UART port " << access.port;
    }
    // A real IRQ 7 is served and ended as always.
    hw_out(PIC_COMMAND, PIC_EOI);
    ASSERT_EQ(pic_isr(), 0x00);
    peer.send({0x41}, START_RATE);
    ASSERT_TRUE(run_until([] { return rx_waiting() == 1; }, 10 * NANOSECONDS_PER_MILLISECOND));
    EXPECT_EQ(pic_isr(), 0x00);
    pic_set_irq_line(5, false);
    serial_remove();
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
