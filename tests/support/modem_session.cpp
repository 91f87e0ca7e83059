#include "modem_session.h"

#include <chrono>
#include <sstream>

#include "modem_process.h"

namespace support {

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

const nlohmann::json& ModemSession::session() const {
    if (summary.is_discarded() || !summary.is_object() || !summary.contains("sessions") ||
        summary["sessions"].size() != 1) {
        return null_json();
    }
    return summary["sessions"][0];
}

const nlohmann::json& ModemSession::phases() const {
    const nlohmann::json& s = session();
    if (!s.is_object() || !s.contains("phases")) {
        return empty_array();
    }
    return s["phases"];
}

std::vector<std::string> modem_session_settings(uint32_t rate, const std::vector<std::string>& margins,
                                                const std::vector<std::string>& scenario_settings) {
    std::vector<std::string> settings = {"--rate", std::to_string(rate)};
    settings.insert(settings.end(), margins.begin(), margins.end());
    settings.insert(settings.end(), scenario_settings.begin(), scenario_settings.end());
    return settings;
}

std::string ModemSession::describe(const std::string& program) const {
    std::ostringstream text;
    if (!problem.empty()) {
        text << "problem: " << problem << "\n";
    }
    text << program << "\n";
    text << "modem summary:\n"
         << (summary.is_discarded() ? std::string("(none)") : summary.dump(2)) << "\n";
    text << "modem log:\n" << modem_log;
    return text.str();
}

void serve_one_session(ModemSession& session, const std::vector<std::string>& settings, ModemLink link,
                       const std::string& emulator, const std::function<void(const ModemProcess&)>& run_program) {
    ModemProcess modem(settings, link);
    if (!modem.problem().empty()) {
        session.problem = modem.problem();
        return;
    }
    run_program(modem);

    // The emulator has closed the connection by now; the modem ends its one
    // session on that and writes its files.
    if (!modem.finish(std::chrono::seconds(10))) {
        session.problem = "vantor-modem did not end its session when " + emulator + " closed the line";
    }
    session.modem_log = modem.log();
    const std::string errors = modem.errors();
    if (!errors.empty()) {
        session.modem_log += "\nvantor-modem's standard error:\n" + errors;
    }
    session.summary = nlohmann::json::parse(read_whole_file(modem.summary_path()), nullptr, false);
    session.flash = read_whole_file(modem.flash_path());
}

}  // namespace support
