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

std::vector<std::string> modem_settings_for_dosbox(uint32_t rate) {
    return {"--rate", std::to_string(rate)};
}

ScenarioResult run_scenario(const Scenario& scenario) {
    ScenarioResult result;
    std::vector<std::string> settings = modem_settings_for_dosbox(scenario.rate);
    settings.insert(settings.end(), scenario.modem.begin(), scenario.modem.end());
    ModemProcess modem(settings);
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
    result.summary = nlohmann::json::parse(read_whole_file(modem.summary_path()), nullptr, false);
    result.flash = read_whole_file(modem.flash_path());
    return result;
}

}  // namespace dosbox
