// Interrupt delivery: where it happens, with which flag, and without
// nesting.  Everything goes through the program's seam (hw.h).
#include "model_fixture.h"

namespace {

constexpr FarPointer TEST_CODE = far_address(0x2000, 0x0010);
constexpr FarPointer OTHER_CODE = far_address(0x2000, 0x0020);

class CpuTest : public ModelTest {
protected:
    std::vector<std::string> events;

    // A COM2 handler that notes the flag and its depth, reads IIR until no
    // interrupt is pending (serving received bytes), then sends EOI.
    void install_com2_handler() {
        install(COM2_VECTOR, TEST_CODE, [this] {
            events.push_back(std::string("uart IF=") + (cpu_interrupt_flag() ? "1" : "0") +
                             " depth=" + std::to_string(cpu_handler_depth()));
            for (;;) {
                const uint8_t iir = hw_in(IIR) & 0x07;
                if (iir & 1) break;
                if (iir == IIR_RX) hw_in(RBR);
            }
            hw_out(PIC_CMD, EOI);
        });
        unmask_irq(COM2_IRQ);
        program_com2(12, 0x01, 0x0B);
    }
};

TEST_F(CpuTest, NothingIsDeliveredWhileInterruptsAreDisabled) {
    install_com2_handler();
    hw_disable_interrupts();
    line_send_to_pc('a', 9600);
    hw_in(LSR);
    hw_relax();
    EXPECT_TRUE(events.empty());
    hw_enable_interrupts();  // delivery point
    EXPECT_EQ(events, std::vector<std::string>{"uart IF=0 depth=1"});
    EXPECT_TRUE(cpu_interrupt_flag());
}

TEST_F(CpuTest, DeliveryHappensAtPortAccessEnableRestoreAndRelax) {
    install_com2_handler();
    // A byte arriving between accesses is taken at the next port access.
    line_send_to_pc('a', 9600);
    EXPECT_TRUE(events.empty());
    hw_in(SCR);
    EXPECT_EQ(events.size(), 1u);
    line_send_to_pc('b', 9600);
    hw_out(SCR, 0);
    EXPECT_EQ(events.size(), 2u);
    // At restore of an enabled state.
    const uint16_t saved = hw_save_and_disable();
    line_send_to_pc('c', 9600);
    EXPECT_EQ(events.size(), 2u);
    hw_restore_interrupts(saved);
    EXPECT_EQ(events.size(), 3u);
    // Restoring a disabled state delivers nothing.
    hw_disable_interrupts();
    const uint16_t disabled = hw_save_and_disable();
    line_send_to_pc('d', 9600);
    hw_restore_interrupts(disabled);
    EXPECT_FALSE(cpu_interrupt_flag());
    EXPECT_EQ(events.size(), 3u);
    hw_enable_interrupts();
    EXPECT_EQ(events.size(), 4u);
    // At relax, when an event raises the IRQ.
    clock_schedule_in(1000, [] { line_send_to_pc('e', 9600); });
    while (events.size() < 5) hw_relax();
    EXPECT_EQ(events.size(), 5u);
}

TEST_F(CpuTest, HandlersRunWithInterruptsDisabledAndDoNotNest) {
    install_com2_handler();
    // The timer's INT 1Ch hook raises a UART interrupt while it runs (IRQ 3
    // is of lower priority than IRQ 0 and IF is clear): it must wait until
    // the tick chain has returned.
    install(0x1C, OTHER_CODE, [this] {
        events.push_back(std::string("tick IF=") + (cpu_interrupt_flag() ? "1" : "0") +
                         " depth=" + std::to_string(cpu_handler_depth()));
        line_send_to_pc('x', 9600);
        hw_in(SCR);  // a delivery point, but IF is clear
        events.push_back("tick returns");
    });
    clock_run_until(timer_tick_time(1));
    const std::vector<std::string> expected = {"tick IF=0 depth=2", "tick returns",
                                               "uart IF=0 depth=1"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(cpu_interrupt_flag());
    EXPECT_FALSE(cpu_in_handler());
}

TEST_F(CpuTest, AHandlerThatLeavesAConditionPendingGetsNoSecondInterrupt) {
    // The UART's output stays high while anything is pending, so the 8259
    // sees no new edge after the EOI: only a handler that loops until IIR
    // says "no interrupt" keeps the port alive.
    int runs = 0;
    install(COM2_VECTOR, TEST_CODE, [&] {
        ++runs;
        hw_in(IIR);  // shows received data; THRE stays pending behind it
        hw_in(RBR);
        hw_out(PIC_CMD, EOI);
    });
    unmask_irq(COM2_IRQ);
    program_com2(12, 0x00, 0x0B);
    hw_out(IER, 0x03);  // THRE raised at once: served, nothing left
    EXPECT_EQ(runs, 1);

    hw_disable_interrupts();
    line_send_to_pc('a', 9600);
    ports_out(IER, 0x01);
    ports_out(IER, 0x03);  // received data and THRE both pending
    hw_enable_interrupts();
    EXPECT_EQ(runs, 2);    // served the byte; THRE is still pending ...
    EXPECT_EQ(uart_peek_iir(com2()), IIR_THRE);
    clock_run_for(NANOSECONDS_PER_SECOND);
    EXPECT_EQ(runs, 2);    // ... but the line never fell: no new interrupt
    EXPECT_EQ(uart_peek_iir(com2()), IIR_THRE);
}

TEST_F(CpuTest, SoftwareInterruptAndFarCallSaveAndRestoreTheFlag) {
    std::vector<bool> flags;
    install(0x60, TEST_CODE, [&] { flags.push_back(cpu_interrupt_flag()); });
    hw_enable_interrupts();
    cpu_software_interrupt(0x60);
    EXPECT_TRUE(cpu_interrupt_flag());
    hw_disable_interrupts();
    hw_call_vector(TEST_CODE);
    EXPECT_FALSE(cpu_interrupt_flag());
    EXPECT_EQ(flags, (std::vector<bool>{false, false}));
}

TEST_F(CpuTest, AHandlerLeftByUnwindingStillRestoresTheFlagAndDepth) {
    struct ProgramEnded {};
    install(0x60, TEST_CODE, [] { throw ProgramEnded{}; });
    hw_enable_interrupts();
    EXPECT_THROW(cpu_software_interrupt(0x60), ProgramEnded);
    EXPECT_TRUE(cpu_interrupt_flag());
    EXPECT_FALSE(cpu_in_handler());
}

TEST_F(CpuTest, SaveAndDisableGivesATokenThatRestoresEitherState) {
    hw_enable_interrupts();
    const uint16_t enabled = hw_save_and_disable();
    EXPECT_FALSE(cpu_interrupt_flag());
    const uint16_t disabled = hw_save_and_disable();
    hw_restore_interrupts(disabled);
    EXPECT_FALSE(cpu_interrupt_flag());
    hw_restore_interrupts(enabled);
    EXPECT_TRUE(cpu_interrupt_flag());
}

TEST_F(CpuTest, VectorsLiveInMemoryOffsetFirstAndStartAtRealLookingBiosCode) {
    hw_set_vector(0x0B, far_address(0x1234, 0x5678));
    EXPECT_EQ(memory_read16(0x2C), 0x5678);
    EXPECT_EQ(memory_read16(0x2E), 0x1234);
    EXPECT_EQ(hw_get_vector(0x0B), far_address(0x1234, 0x5678));
    machine_reset(quiet_machine());
    EXPECT_EQ(hw_get_vector(0x08), BIOS_TIMER_ENTRY);
    EXPECT_EQ(hw_get_vector(0x1C), BIOS_USER_TICK_ENTRY);
    for (uint8_t v : {0x0B, 0x0C, 0x0D, 0x0F}) EXPECT_EQ(hw_get_vector(v), BIOS_DEFAULT_ENTRY);
    EXPECT_EQ(hw_far_segment(hw_get_vector(0x08)), 0xF000);
}

TEST_F(CpuTest, TheDefaultHandlerSendsNoEoi) {
    unmask_irq(COM2_IRQ);
    program_com2(12, 0x01, 0x0B);
    line_send_to_pc('a', 9600);
    hw_in(SCR);
    EXPECT_EQ(pic_isr(), 1 << COM2_IRQ);  // still in service
}

TEST_F(CpuTest, HandlerVectorsPointIntoTheProgramSegment) {
    EXPECT_EQ(hw_handler_vector(HW_UART_HANDLER), PROGRAM_UART_ENTRY);
    EXPECT_EQ(hw_handler_vector(HW_TICK_HANDLER), PROGRAM_TICK_ENTRY);
    EXPECT_EQ(hw_handler_vector(HW_KEYBOARD_HANDLER), PROGRAM_KEYBOARD_ENTRY);
    EXPECT_EQ(hw_far_segment(PROGRAM_UART_ENTRY), PROGRAM_SEGMENT);
}

using CpuDeathTest = CpuTest;

TEST_F(CpuDeathTest, AnInterruptToAnAddressWithNoCodeIsAModelFault) {
    hw_set_vector(0x0B, far_address(0x1234, 0x5678));
    unmask_irq(COM2_IRQ);
    program_com2(12, 0x01, 0x0B);
    line_send_to_pc('a', 9600);
    EXPECT_EXIT(hw_in(SCR), ::testing::ExitedWithCode(MODEL_FAULT_EXIT_CODE),
                "interrupt 0Bh: jump to an address with no code: 1234:5678");
    EXPECT_EXIT(hw_call_vector(far_address(0xABCD, 0x0001)),
                ::testing::ExitedWithCode(MODEL_FAULT_EXIT_CODE),
                "jump to an address with no code: ABCD:0001");
}

}  // namespace
