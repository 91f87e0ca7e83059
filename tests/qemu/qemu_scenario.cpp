#include "qemu_scenario.h"

#include <sstream>

#include "modem_process.h"

namespace qemu {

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
    text << qemu::describe(program) << "\n";
    text << "modem summary:\n"
         << (summary.is_discarded() ? std::string("(none)") : summary.dump(2)) << "\n";
    text << "modem log:\n" << modem_log;
    return text.str();
}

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
    std::vector<std::string> settings = {"--rate", std::to_string(scenario.rate)};
    const std::vector<std::string> margins = modem_qemu_margins();
    settings.insert(settings.end(), margins.begin(), margins.end());
    settings.insert(settings.end(), scenario.modem.begin(), scenario.modem.end());
    support::ModemProcess modem(settings);
    if (!modem.problem().empty()) {
        result.problem = modem.problem();
        return result;
    }

    StandRun run;
    run.program = VANTOR_EXE;
    run.arguments = scenario.arguments;
    run.files = scenario.files;
    run.standard_input = scenario.standard_input;
    run.modem_uart = scenario.modem_uart;
    run.modem_tcp_port = modem.port();
    run.resident = scenario.resident;
    run.time_limit = scenario.time_limit;
    result.program = stand_run(run);

    // QEMU has closed the connection by now; the modem ends its one
    // session on that and writes its files.
    if (!modem.finish(std::chrono::seconds(10))) {
        result.problem = "vantor-modem did not end its session when QEMU closed the line";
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

}  // namespace qemu
