// The 8259 through ports 20h and 21h, its inputs driven directly.
#include "model_fixture.h"

#include <string>

namespace {

class PicTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        cpu_set_interrupt_flag(false);  // the tests acknowledge by hand
    }
    static uint8_t read_irr() {
        ports_out(PIC_CMD, 0x0A);
        return ports_in(PIC_CMD);
    }
    static uint8_t read_isr() {
        ports_out(PIC_CMD, 0x0B);
        return ports_in(PIC_CMD);
    }
};

TEST_F(PicTest, StartsWithTheBiosMask) {
    EXPECT_EQ(ports_in(PIC_IMR), PIC_STARTUP_IMR);
    EXPECT_EQ(PIC_STARTUP_IMR & 0x07, 0);      // timer, keyboard, cascade open
    EXPECT_EQ(PIC_STARTUP_IMR & 0xB8, 0xB8);   // IRQ 3, 4, 5, 7 masked
}

TEST_F(PicTest, AnInputHeldHighAfterEoiRaisesNoSecondInterrupt) {
    ports_out(PIC_IMR, 0x00);
    pic_set_irq_line(3, true);
    ASSERT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), 0x0B);
    EXPECT_FALSE(pic_intr());
    ports_out(PIC_CMD, EOI);
    EXPECT_EQ(read_isr(), 0);
    EXPECT_FALSE(pic_intr());  // still high: no new edge
    pic_set_irq_line(3, false);
    pic_set_irq_line(3, true);
    EXPECT_TRUE(pic_intr());   // a new rising edge
}

TEST_F(PicTest, MaskedRequestWaitsInIrrUntilUnmasked) {
    pic_set_irq_line(4, true);
    EXPECT_EQ(read_irr(), 0x10);
    EXPECT_FALSE(pic_intr());
    ports_out(PIC_IMR, static_cast<uint8_t>(PIC_STARTUP_IMR & ~0x10));
    EXPECT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), 0x0C);
    EXPECT_EQ(read_irr(), 0x00);
    EXPECT_EQ(read_isr(), 0x10);
    // OCW3 selection sticks: reads of 20h keep returning the ISR.
    EXPECT_EQ(ports_in(PIC_CMD), 0x10);
}

TEST_F(PicTest, FixedPriorityAndNonSpecificEoiClearsTheHighestInService) {
    ports_out(PIC_IMR, 0x00);
    pic_set_irq_line(3, true);
    EXPECT_EQ(pic_acknowledge(), 0x0B);
    // A lower priority waits behind IRQ 3 in service; a higher one goes in.
    pic_set_irq_line(4, true);
    EXPECT_FALSE(pic_intr());
    pic_set_irq_line(0, true);
    ASSERT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), 0x08);
    EXPECT_EQ(read_isr(), 0x09);
    ports_out(PIC_CMD, EOI);  // ends IRQ 0, the highest in service
    EXPECT_EQ(read_isr(), 0x08);
    EXPECT_FALSE(pic_intr());
    ports_out(PIC_CMD, EOI);
    EXPECT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), 0x0C);
    ports_out(PIC_CMD, 0x64);  // specific EOI for IRQ 4
    EXPECT_EQ(read_isr(), 0x00);
}

TEST_F(PicTest, InitialisationSequenceSetsTheVectorBaseAndClearsTheMask) {
    ports_out(PIC_CMD, 0x11);   // ICW1: edge, cascade, ICW4 follows
    ports_out(PIC_IMR, 0x50);   // ICW2: base 50h
    ports_out(PIC_IMR, 0x04);   // ICW3
    ports_out(PIC_IMR, 0x01);   // ICW4
    EXPECT_EQ(ports_in(PIC_IMR), 0x00);
    ports_out(PIC_IMR, 0xFE);   // now OCW1 again
    EXPECT_EQ(ports_in(PIC_IMR), 0xFE);
    pic_set_irq_line(0, true);
    EXPECT_EQ(pic_acknowledge(), 0x50);
}

TEST_F(PicTest, AcknowledgeWithNothingPendingIsTheSpuriousIrq7) {
    EXPECT_EQ(pic_acknowledge(), 0x0F);
    EXPECT_EQ(read_isr(), 0x00);
}

}  // namespace

// ---- the AT's two controllers, the XT's one, and the request latch ----

namespace {

uint8_t read_register(uint16_t command_port, uint8_t ocw3) {
    ports_out(command_port, ocw3);
    return ports_in(command_port);
}

class AtPicTest : public PicTest {};

TEST_F(AtPicTest, BusIrq2ArrivesOnSlaveInput1ThroughTheCascade) {
    EXPECT_EQ(ports_in(0xA1), PIC_SLAVE_STARTUP_IMR);
    EXPECT_NE(PIC_SLAVE_STARTUP_IMR & 0x02, 0) << "IRQ 9 masked at boot";
    pic_set_irq_line(2, true);
    EXPECT_EQ(read_register(0xA0, 0x0A), 0x02);
    EXPECT_FALSE(pic_intr()) << "masked at the slave";
    ports_out(0xA1, static_cast<uint8_t>(PIC_SLAVE_STARTUP_IMR & ~0x02));
    ASSERT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), 0x71);
    EXPECT_EQ(pic_isr(), 0x04) << "the cascade input is in service on the master";
    EXPECT_EQ(pic_slave_isr(), 0x02);
    // A second request on the slave waits until both ends of the first are ended.
    pic_set_irq_line(2, false);
    pic_set_irq_line(10, true);
    ports_out(0xA1, 0x00);
    EXPECT_FALSE(pic_intr());
    ports_out(0xA0, EOI);
    EXPECT_FALSE(pic_intr()) << "the master's cascade still in service";
    ports_out(PIC_CMD, EOI);
    ASSERT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), 0x72);
}

TEST_F(AtPicTest, MaskingTheCascadeCutsOffTheSlave) {
    ports_out(0xA1, 0x00);
    ports_out(PIC_IMR, 0x04);
    pic_set_irq_line(14, true);
    EXPECT_FALSE(pic_intr());
    ports_out(PIC_IMR, 0x00);
    EXPECT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), 0x76);
}

TEST_F(PicTest, XtHasNoSlaveAndIrq2IsAMasterInput) {
    MachineSettings xt = quiet_machine();
    xt.pc = PcModel::Xt;
    machine_reset(xt);
    cpu_set_interrupt_flag(false);
    EXPECT_FALSE(pic_has_slave());
    EXPECT_EQ(ports_in(0xA1), 0xFF) << "an open bus";
    EXPECT_EQ(ports_in(PIC_IMR), PIC_XT_STARTUP_IMR);
    ports_out(PIC_IMR, 0x00);
    pic_set_irq_line(2, true);
    ASSERT_TRUE(pic_intr());
    EXPECT_EQ(pic_acknowledge(), 0x0A);
    EXPECT_EQ(pic_isr(), 0x04);
}

TEST_F(PicTest, ARequestWithdrawnBeforeTheAcknowledgeIsGone) {
    ports_out(PIC_IMR, 0x00);
    pic_set_irq_line(3, true);
    EXPECT_EQ(read_register(PIC_CMD, 0x0A), 0x08);
    pic_set_irq_line(3, false);
    EXPECT_EQ(read_register(PIC_CMD, 0x0A), 0x00);
    EXPECT_FALSE(pic_intr());
}

// The CPU saw INTR, the request went before the acknowledge: IR7's vector
// with nothing in service, whatever the line was.
TEST_F(PicTest, APulseTooShortForTheAcknowledgeIsASpuriousIrq7) {
    ports_out(PIC_IMR, 0x00);
    std::vector<uint8_t> isr_in_handler;
    install(0x0F, far_address(0x3000, 0x0000), [&] { isr_in_handler.push_back(read_register(PIC_CMD, 0x0B)); });
    install(0x0B, far_address(0x3000, 0x0010), [] { ADD_FAILURE() << "IRQ 3's handler ran"; });
    cpu_set_interrupt_flag(true);
    cpu_pulse_irq_line(3);
    ASSERT_EQ(isr_in_handler.size(), 1u);
    EXPECT_EQ(isr_in_handler[0] & 0x80, 0) << "no in-service bit for a spurious IRQ 7";
    EXPECT_EQ(read_register(PIC_CMD, 0x0B), 0x00);
    // With interrupts off the pulse leaves nothing behind.
    cpu_set_interrupt_flag(false);
    cpu_pulse_irq_line(3);
    EXPECT_EQ(isr_in_handler.size(), 1u);
    EXPECT_EQ(read_register(PIC_CMD, 0x0A), 0x00);
}

// The rotate forms of OCW2: the level a rotating EOI ends becomes the
// lowest priority; "set priority" names the lowest directly.
TEST_F(PicTest, Ocw2RotateFormsMoveThePriority) {
    ports_out(PIC_IMR, 0x00);
    struct Case {
        const char* name;
        uint8_t command;
        uint8_t first_vector;  // with IRQ 3 and IRQ 5 both requested afterwards
    };
    const Case cases[] = {
        {"non-specific EOI keeps fixed priority", 0x20, 0x0B},
        {"rotate on non-specific EOI: IRQ 4 lowest, 5 highest", 0xA0, 0x0D},
        {"rotate on specific EOI of IRQ 4", 0xA4, 0x0D},
        {"specific EOI keeps fixed priority", 0x64, 0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ports_out(PIC_IMR, 0x00);
        pic_set_irq_line(4, true);
        ASSERT_EQ(pic_acknowledge(), 0x0C);
        ports_out(PIC_CMD, c.command);
        EXPECT_EQ(read_register(PIC_CMD, 0x0B), 0x00) << "IRQ 4 ended";
        pic_set_irq_line(3, true);
        pic_set_irq_line(5, true);
        ASSERT_TRUE(pic_intr());
        EXPECT_EQ(pic_acknowledge(), c.first_vector);
    }
    // Set priority: IRQ 5 lowest, so IRQ 6 is the highest and 5 comes last.
    SetUp();
    ports_out(PIC_IMR, 0x00);
    ports_out(PIC_CMD, 0xC5);
    pic_set_irq_line(5, true);
    pic_set_irq_line(6, true);
    pic_set_irq_line(0, true);
    EXPECT_EQ(pic_acknowledge(), 0x0E);
    // With IRQ 6 in service, IRQ 0 (now above 5, below 6) waits.
    EXPECT_FALSE(pic_intr());
    ports_out(PIC_CMD, EOI);  // non-specific: ends the highest in service, IRQ 6
    EXPECT_EQ(pic_acknowledge(), 0x08);
    ports_out(PIC_CMD, EOI);
    EXPECT_EQ(pic_acknowledge(), 0x0D);
}

// The AT BIOS's INT 71h ends the slave's part and passes on to INT 0Ah,
// where a handler written for an XT's IRQ 2 ends the master's.
TEST_F(PicTest, BiosInt71hEndsTheSlaveAndCallsInt0Ah) {
    ports_out(0xA1, static_cast<uint8_t>(PIC_SLAVE_STARTUP_IMR & ~0x02));
    int calls = 0;
    install(0x0A, far_address(0x3000, 0x0000), [&] {
        ++calls;
        EXPECT_EQ(pic_slave_isr(), 0x00) << "the BIOS has ended the slave's part";
        EXPECT_EQ(pic_isr(), 0x04);
        ports_out(PIC_CMD, EOI);
    });
    EXPECT_EQ(vectors_code_name(vectors_get(0x71)), std::string("BIOS IRQ 9 redirect to INT 0Ah (INT 71h)"));
    pic_set_irq_line(2, true);
    cpu_set_interrupt_flag(true);
    cpu_deliver_interrupts();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pic_isr(), 0x00);
    EXPECT_EQ(pic_slave_isr(), 0x00);
}

}  // namespace
