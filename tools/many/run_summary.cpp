#include "many/run_summary.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace vantor::many {

std::string run_summary_json(const std::vector<std::unique_ptr<PortRun>>& ports,
                             unsigned long bit_rate, int exit_code) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& port : ports) {
        const bool ended = port->state() == PortState::Ended;
        entries.push_back({{"port", port->target().name},
                           {"exit_code", ended ? nlohmann::json(port->exit_code()) : nlohmann::json()},
                           {"status", port->status_text()},
                           {"seconds", port->seconds()},
                           {"line_use", port->line_use(bit_rate)}});
    }
    const nlohmann::json summary{{"bit_rate", bit_rate}, {"exit_code", exit_code}, {"ports", entries}};
    return summary.dump(2) + "\n";
}

unsigned long bit_rate_of_options(const std::vector<std::string>& dos_options) {
    unsigned long rate = 57600;
    for (const std::string& option : dos_options) {
        if (option.size() < 5 || option[0] != '/' || std::toupper(option[1]) != 'B' || option[2] != '=') {
            continue;
        }
        const std::string key = option.substr(3, 2);
        if (key == "96") rate = 9600;
        else if (key == "19") rate = 19200;
        else if (key == "38") rate = 38400;
        else if (key == "57") rate = 57600;
        else if (key == "11") rate = 115200;
        else rate = 0;
    }
    return rate;
}

}  // namespace vantor::many
