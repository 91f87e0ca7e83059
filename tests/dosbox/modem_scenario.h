// One scenario of VANTOR.EXE against vantor-modem: the modem started on a
// free loopback port with the scenario's settings, VANTOR.EXE run in a
// fresh headless DOSBox whose COM2 is joined to it, and everything the run
// left collected: the program's output and errorlevel, the modem's session
// summary, its log and the flash it ended with.
#ifndef VANTOR_TESTS_DOSBOX_MODEM_SCENARIO_H
#define VANTOR_TESTS_DOSBOX_MODEM_SCENARIO_H

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dosbox_harness.h"
#include "modem_session.h"

namespace dosbox {

struct Scenario {
    // The program run: the VANTOR.EXE under test when empty.
    std::filesystem::path program;
    // What the program is told on its command line, e.g. "/Q /B=115200".
    std::string arguments;
    // The rate the modem takes the line's bytes at.  A TCP link carries no
    // bit rate, so this must be the rate the program's /B chooses.
    uint32_t rate = 57600;
    // Further vantor-modem settings, e.g. {"--fault", "report:28@code:20000"}.
    std::vector<std::string> modem;
    // Whether the modem also gets the margins that DOSBox's timing needs
    // (modem_dosbox_margins); without them it runs with its own defaults
    // for those settings.
    bool dosbox_margins = true;
    std::vector<DosFile> files;
    std::optional<std::string> standard_input;
    // How long DOSBox may collect the program's bytes before it hands them
    // to the TCP link (its txdelay); 0 hands each over as it is sent.
    int com2_tx_delay_ms = 0;
    // COM2's IRQ in DOSBox, helper programs and commands around the
    // program, and files to read back (see DosRun).
    std::optional<int> com2_irq;
    std::vector<std::filesystem::path> helpers;
    std::vector<std::string> before_commands;
    std::vector<std::string> after_commands;
    std::vector<std::string> collect;
    // Wall-clock limit for the DOSBox run.
    std::chrono::seconds time_limit{90};
};

// The modem's session (its summary, log and flash) and the program's run.
struct ScenarioResult : support::ModemSession {
    DosResult program;
    // Everything, for a failure message.
    std::string describe() const;
};

// The settings that the scenarios give the modem besides the rate and
// their own, and why (see the definition).
std::vector<std::string> modem_dosbox_margins();

ScenarioResult run_scenario(const Scenario& scenario);

}  // namespace dosbox

#endif
