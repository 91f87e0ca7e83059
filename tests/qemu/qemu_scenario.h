// One scenario of VANTOR.EXE on the QEMU stand against vantor-modem: the
// modem started on a free loopback port with the scenario's settings, the
// program run on a fresh QEMU PC whose modem UART is joined to it, and
// everything the run left collected: the program's output and return code,
// the stand's report on the machine state, the modem's session summary,
// its log and the flash it ended with.
#ifndef VANTOR_TESTS_QEMU_QEMU_SCENARIO_H
#define VANTOR_TESTS_QEMU_QEMU_SCENARIO_H

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modem_session.h"
#include "qemu_stand.h"

namespace qemu {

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
    std::vector<DosFile> files;
    std::optional<std::string> standard_input;
    // Where the modem's UART sits on the machine's bus.
    IsaUart modem_uart;
    std::optional<IsaUart> resident;
    std::chrono::seconds time_limit{90};
};

// The modem's session (its summary, log and flash) and the stand's run.
struct ScenarioResult : support::ModemSession {
    StandResult program;
    // Everything, for a failure message.
    std::string describe() const;
};

// The settings that the scenarios give the modem besides the rate and
// their own, and why (see the definition).
std::vector<std::string> modem_qemu_margins();

ScenarioResult run_scenario(const Scenario& scenario);

}  // namespace qemu

#endif
