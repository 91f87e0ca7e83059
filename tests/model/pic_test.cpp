// The 8259 through ports 20h and 21h, its inputs driven directly.
#include "model_fixture.h"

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
