// The host's Ctrl-C rule, and a stop by the host in the middle of a
// download: the program is unwound and what it changed in the machine is
// put back.
#include <gtest/gtest.h>

#include <memory>

#include "dos/program_end.h"
#include "dos/standard_output.h"
#include "program/program_machine.h"
#include "program/program_runner.h"
#include "devices/line.h"
#include "machine/machine.h"
#include "devices/ports.h"
#include "devices/uart.h"
#include "devices/vectors.h"
#include "lines/modem_endpoint.h"
#include "program/ctrl_c_stop.h"
#include "program/test_hooks.h"

using namespace vantor::pc;

namespace {

constexpr Nanoseconds SECOND = NANOSECONDS_PER_SECOND;

TEST(CtrlCRule, StopsAtOnceOutsideTheDownloadAndAfterThreePressesWithinThreeSecondsInIt) {
    struct Press {
        bool download_running;
        Nanoseconds at;
        CtrlCAction expected;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
    };
    const Case cases[] = {
        {"before the download", {{false, 1 * SECOND, CtrlCAction::StopNow}}},
        {"three quick presses", {{true, 10 * SECOND, CtrlCAction::Warn},
                                 {true, 11 * SECOND, CtrlCAction::Ignore},
                                 {true, 13 * SECOND, CtrlCAction::StopConfirmed}}},
        {"the warning lapses", {{true, 10 * SECOND, CtrlCAction::Warn},
                                {true, 12 * SECOND, CtrlCAction::Ignore},
                                {true, 13 * SECOND + 1, CtrlCAction::Warn},
                                {true, 14 * SECOND, CtrlCAction::Ignore},
                                {true, 15 * SECOND, CtrlCAction::StopConfirmed}}},
        {"the download ended meanwhile", {{true, 10 * SECOND, CtrlCAction::Warn},
                                          {false, 11 * SECOND, CtrlCAction::StopNow}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CtrlCRule rule;
        for (const Press& p : c.presses) EXPECT_EQ(rule.press(p.download_running, p.at), p.expected);
    }
}

// Stops the program at its first safe point after the code image started.
void stop_in_the_code_image() {
    if (ctrl_c_download_running() && machine_wired_uart()->bytes_sent > 100000) dos_stop_program(130);
}

TEST(HostStop, AStopMidDownloadPutsBackTheVectorsTheMaskAndThePort) {
    program_machine_reset(test_machine_settings());
    std::string error;
    auto modem = modem_endpoint_create("", error);
    ASSERT_TRUE(modem) << error;
    line_attach(modem.get());
    dos_stdout_capture();
    FarPointer before[256];
    for (unsigned v = 0; v < 256; ++v) before[v] = vectors_get(static_cast<uint8_t>(v));
    const uint8_t mask_before = ports_in(0x21);

    dos_set_safe_point_action(stop_in_the_code_image);
    const ProgramOutcome outcome = run_vantor({"/Q", "/P"});
    dos_set_safe_point_action(nullptr);

    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.exit_code, 130);
    for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(vectors_get(static_cast<uint8_t>(v)), before[v]) << v;
    EXPECT_EQ(ports_in(0x21), mask_before);
    const Uart& uart = *machine_wired_uart();
    EXPECT_EQ(uart.ier, 0);
    EXPECT_EQ(uart.mcr, 0) << "DTR, RTS and OUT2 are down again";
    EXPECT_EQ(dos_stdout_captured().find("Modem reports"), std::string::npos);
    line_attach(nullptr);
}

}  // namespace
