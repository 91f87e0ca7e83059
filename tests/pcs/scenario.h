// One scenario of VANTOR.EXE against vantor-modem, written once and run on
// any of three emulated PCs: DOSBox (its own DOS), QEMU with SeaBIOS and
// Bochs with its own BIOS (both with the stand of stand/ in place of DOS).
// The modem is started with the scenario's settings, the program run with
// its modem UART joined to it, and everything the run left collected: the
// program's output and return code, what was found changed on the machine
// afterwards, the modem's session summary, its log and its flash.
//
// A back end that cannot show what a scenario sets up (a start state
// DOSBox has no stand to make, a UART where Bochs has none) says why, and
// the scenario is skipped there.
#ifndef VANTOR_TESTS_PCS_SCENARIO_H
#define VANTOR_TESTS_PCS_SCENARIO_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos_file.h"
#include "modem_session.h"
#include "stand_run.h"

namespace pcs {

enum class Backend { dosbox, qemu, bochs };

// "dosbox", "qemu", "bochs": the ctest label and prefix.
const char* backend_name(Backend backend);
std::optional<Backend> backend_named(const std::string& name);
// The back end a test program's --backend=NAME argument names, `otherwise`
// without one; none, with a message on standard error, for an unknown name.
std::optional<Backend> backend_argument(int argc, char** argv, Backend otherwise);

struct Scenario {
    // The program run: the VANTOR.EXE under test when empty.
    std::filesystem::path program;
    // What the program is told on its command line, e.g. "/Q /B=115200".
    std::string arguments;
    // The rate the modem takes the line's bytes at.  Neither TCP nor a pty
    // carries the bit rate, so this must be the rate the program's /B
    // chooses.
    uint32_t rate = 57600;
    // Further vantor-modem settings, e.g. {"--fault", "report:28@code:20000"}.
    std::vector<std::string> modem;
    // Whether the modem also gets the margins its back end's timing needs
    // (see scenario.cpp); without them it runs with its own defaults.
    bool emulator_margins = true;
    std::vector<DosFile> files;
    std::optional<std::string> standard_input;
    // Where the modem's UART sits on the machine's bus (IRQ 9 for an
    // adapter jumpered to IRQ 2), and a second UART with a driver of its
    // own on a line (the stand plays the driver).
    IsaUart modem_uart;
    std::optional<IsaUart> resident;
    // The machine as other software left it, and the trials of the run
    // (see stand_disk.h).  DOSBox can show only IRQ 9's mask of these.
    StandStartState start{};
    bool spurious_irq7 = false;
    std::optional<StandRun::CriticalError> critical_error;
    // Back ends this scenario is left off, and why: what it shows there is
    // shown by the others already, or it waits for a mend of the program.
    std::map<Backend, std::string> not_on;
    // Set while the scenario waits for a mend of the program: what it waits
    // for.  It is skipped on every back end until then, with this reason.
    std::string waits_for;
    // DOSBox's collection of the program's bytes before it hands them to
    // the link (its txdelay); 0 hands each over as it is sent.
    int dosbox_tx_delay_ms = 0;
    // Wall-clock limit for the emulator's run.
    std::chrono::seconds time_limit{200};
};

struct ScenarioResult : support::ModemSession {
    // The program ran to its end, and the back end could check the machine.
    bool finished = false;
    int return_code = -1;
    std::string output;
    // What was found changed on the machine after the run ("master 8259
    // mask B8 before, B0 after"), notes that are not counted, and DOS
    // calls the stand could not carry out.
    std::vector<std::string> differences;
    std::vector<std::string> notes;
    std::vector<std::string> unsupported_calls;
    // The back end's account of the run, for a failure message.
    std::string account;
    std::string describe() const { return ModemSession::describe(account); }
};

// Why `backend` cannot run the scenario, or an empty text.
std::string backend_cannot_show(Backend backend, const Scenario& scenario);

ScenarioResult run_scenario(Backend backend, const Scenario& scenario);

}  // namespace pcs

#endif
