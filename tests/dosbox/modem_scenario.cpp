#include "modem_scenario.h"

#include <sstream>

#include "modem_process.h"

namespace dosbox {

namespace {

const nlohmann::json& null_json() {
    static const nlohmann::json none;
    return none;
}

const nlohmann::json& empty_array() {
    static const nlohmann::json none = nlohmann::json::array();
    return none;
}

}  // namespace

const nlohmann::json& ScenarioResult::session() const {
    if (summary.is_discarded() || !summary.is_object() || !summary.contains("sessions") ||
        summary["sessions"].size() != 1) {
        return null_json();
    }
    return summary["sessions"][0];
}

const nlohmann::json& ScenarioResult::phases() const {
    const nlohmann::json& s = session();
    if (!s.is_object() || !s.contains("phases")) {
        return empty_array();
    }
    return s["phases"];
}

std::string ScenarioResult::describe() const {
    std::ostringstream text;
    if (!problem.empty()) {
        text << "problem: " << problem << "\n";
    }
    text << dosbox::describe(program) << "\n";
    text << "modem summary:\n"
         << (summary.is_discarded() ? std::string("(none)") : summary.dump(2)) << "\n";
    text << "modem log:\n" << modem_log;
    return text.str();
}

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
    // A TCP link carries no bit rate: the modem takes every byte at the
    // rate the program was told to use.
    std::vector<std::string> settings = {"--rate", std::to_string(scenario.rate)};
    if (scenario.dosbox_margins) {
        const std::vector<std::string> margins = modem_dosbox_margins();
        settings.insert(settings.end(), margins.begin(), margins.end());
    }
    settings.insert(settings.end(), scenario.modem.begin(), scenario.modem.end());
    support::ModemProcess modem(settings);
    if (!modem.problem().empty()) {
        result.problem = modem.problem();
        return result;
    }

    DosRun run;
    run.program = VANTOR_EXE;
    run.arguments = scenario.arguments;
    run.files = scenario.files;
    run.standard_input = scenario.standard_input;
    run.com2_tcp_port = modem.port();
    run.com2_tx_delay_ms = scenario.com2_tx_delay_ms;
    run.time_limit = scenario.time_limit;
    run.com2_irq = scenario.com2_irq;
    run.helpers = scenario.helpers;
    run.before_commands = scenario.before_commands;
    run.after_commands = scenario.after_commands;
    run.collect = scenario.collect;
    result.program = dosbox_run(run);

    // DOSBox has closed the connection by now; the modem ends its one
    // session on that and writes its files.
    if (!modem.finish(std::chrono::seconds(10))) {
        result.problem = "vantor-modem did not end its session when DOSBox closed the line";
    }
    result.modem_log = modem.log();
    const std::string errors = modem.errors();
    if (!errors.empty()) {
        result.modem_log += "\nvantor-modem's standard error:\n" + errors;
    }
    result.summary = nlohmann::json::parse(support::read_whole_file(modem.summary_path()), nullptr, false);
    result.flash = support::read_whole_file(modem.flash_path());
    return result;
}

}  // namespace dosbox
