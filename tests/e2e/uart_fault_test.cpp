// Faulty UARTs under a whole run: one whose IIR read clears a pending THRE
// interrupt while it reports received data (the THRE is lost whenever a
// byte from the modem and a THR-empty arrive together), and a device at the
// port's base that reports an interrupt for ever.
#include <gtest/gtest.h>

#include <string>

#include "devices/cpu.h"
#include "devices/pic.h"
#include "devices/uart.h"
#include "serial/serial_link.h"
#include "whole_run.h"

namespace {

// The modem paces the code image with XOFF and XON, so received bytes meet
// THR-empty interrupts many times; each time the THRE is lost, and the
// transmitter must be restarted for the download to go on.
TEST_F(WholeRunTest, AWholeDownloadSurvivesAUartThatLosesThre) {
    for (const char* rate : {"/B=57600", "/B=115200"}) {
        SCOPED_TRACE(rate);
        RunSetup setup;
        setup.args = {"/P", "/Q", rate};
        setup.before_program = [&] {
            uart_at(setup.uart_base)->iir_read_clears_thre = true;
            // A PC slow to take its interrupts, so that a byte from the
            // modem and a THR-empty can meet.
            cpu_set_interrupt_latency(30000);  // 30 µs
        };
        const RunResult result = run(setup);
        EXPECT_EQ(result.outcome.exit_code, 0) << result.output;
        EXPECT_EQ(flash_differences(), "");
        EXPECT_GT(serial_link.tx_restarts, 0u) << "the fault never struck: the test shows nothing";
    }
}

// IIR always shows a condition: transmit, receive, line status and modem
// status in turn.  The handler gives up after its pass limit and ends the
// interrupt; the program's own time-outs end the run, and the machine is
// left with no interrupt in service.
TEST_F(WholeRunTest, ADeviceThatAlwaysInterruptsCannotHoldThePc) {
    for (uint8_t iir : {0x02, 0x04, 0x06, 0x00}) {
        SCOPED_TRACE(testing::Message() << "IIR " << std::hex << int(iir));
        RunSetup setup;
        setup.args = {"/P", "/Q"};
        setup.before_program = [&] {
            Uart& uart = *uart_at(setup.uart_base);
            uart.iir_is_stuck = true;
            uart.iir_stuck = iir;
        };
        const RunResult result = run(setup);
        EXPECT_FALSE(result.outcome.timed_out) << result.output;
        EXPECT_NE(result.outcome.exit_code, 0) << result.output;
        EXPECT_EQ(pic_isr(), 0x00);
    }
}

}  // namespace
