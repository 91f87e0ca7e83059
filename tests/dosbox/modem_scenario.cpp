#include "modem_scenario.h"

namespace dosbox {

std::string ScenarioResult::describe() const { return ModemSession::describe(dosbox::describe(program)); }

std::vector<std::string> modem_dosbox_margins() {
    return {
        // DOSBox keeps its emulated time in step with the host clock only
        // roughly: on a busy host it falls behind and then catches up, and
        // the bytes the program sent meanwhile reach the socket as one
        // burst of up to several hundred, all sent before the program could
        // have seen an XOFF.  The modem's own buffer (512 bytes, XOFF at
        // 24) leaves room for 488 bytes after the mark, 42 ms at 115200
        // bit/s; under a loaded ctest -j8 a burst overran it and the modem
        // reported a bad line checksum.  So the modem keeps its XOFF and
        // XON marks, and the program is paced hundreds of times per image,
        // but its buffer is deep enough (8168 bytes above the mark, 0.7 s
        // of line time) for any lag that leaves the rest of the run working.
        "--buffer", "8192",
        // The program drains the line for 2 ticks (up to 110 ms of emulated
        // time) after the speed probe and takes the first byte after that as
        // the echo.  When DOSBox runs late those 110 ms take longer on the
        // wall clock, and the modem's default 150 ms could land the echo in
        // the drain; the program waits up to its whole handshake budget
        // for it, so a later echo costs nothing.
        "--echo-delay", "400ms",
    };
}

ScenarioResult run_scenario(const Scenario& scenario) {
    ScenarioResult result;
    const std::vector<std::string> settings = support::modem_session_settings(
        scenario.rate, scenario.dosbox_margins ? modem_dosbox_margins() : std::vector<std::string>{},
        scenario.modem);
    support::serve_one_session(result, settings, "DOSBox", [&](int port) {
        DosRun run;
        run.program = scenario.program.empty() ? std::filesystem::path(VANTOR_EXE) : scenario.program;
        run.arguments = scenario.arguments;
        run.files = scenario.files;
        run.standard_input = scenario.standard_input;
        run.com2_tcp_port = port;
        run.com2_tx_delay_ms = scenario.com2_tx_delay_ms;
        run.time_limit = scenario.time_limit;
        run.com2_irq = scenario.com2_irq;
        run.helpers = scenario.helpers;
        run.before_commands = scenario.before_commands;
        run.after_commands = scenario.after_commands;
        run.collect = scenario.collect;
        result.program = dosbox_run(run);
    });
    return result;
}

}  // namespace dosbox
