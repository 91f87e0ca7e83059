#include "qemu_scenario.h"

namespace qemu {

std::string ScenarioResult::describe() const { return ModemSession::describe(qemu::describe(program)); }

std::vector<std::string> modem_qemu_margins() {
    return {
        // QEMU's UART hands each byte to the TCP link as soon as the
        // program writes it and reports THR empty at once: the program
        // sends at the speed of its interrupt handler, two to three times
        // the line rate, and the modem's XOFF reaches it only when QEMU's
        // I/O thread gets to it.  With the modem's own 512-byte buffer the
        // first XOFF of the loader was overrun by 143 bytes, and with 8192
        // one whole download filled the buffer to its last byte.  So the
        // modem keeps its XOFF and XON marks, and the program is still
        // paced thousands of times per image, but its buffer is deep
        // enough (32744 bytes above the mark, about a second of that pace)
        // for the lag of a loaded machine.
        "--buffer", "32768",
    };
}

ScenarioResult run_scenario(const Scenario& scenario) {
    ScenarioResult result;
    const std::vector<std::string> settings =
        support::modem_session_settings(scenario.rate, modem_qemu_margins(), scenario.modem);
    support::serve_one_session(result, settings, "QEMU", [&](int port) {
        StandRun run;
        run.program = scenario.program.empty() ? std::filesystem::path(VANTOR_EXE) : scenario.program;
        run.arguments = scenario.arguments;
        run.files = scenario.files;
        run.standard_input = scenario.standard_input;
        run.modem_uart = scenario.modem_uart;
        run.modem_tcp_port = port;
        run.resident = scenario.resident;
        run.time_limit = scenario.time_limit;
        result.program = stand_run(run);
    });
    return result;
}

}  // namespace qemu
