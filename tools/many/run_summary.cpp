#include "many/run_summary.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

namespace vantor::many {
namespace {

// "2027-01-03T12:04:18.250Z"
std::string utc_time(std::chrono::system_clock::time_point at) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(since_epoch.count() % 1000));
    return text;
}

// Sizes as numbers, CRCs and check values as the "0x1D0F" that --version
// shows; null when vantor gave none.
nlohmann::json firmware_of(const PortRun& port) {
    if (port.firmware().empty()) return nullptr;
    nlohmann::json figures = nlohmann::json::object();
    for (const auto& [key, value] : port.firmware()) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(value.c_str(), &end, 10);
        const bool decimal = !value.empty() && *end == '\0';
        figures[key] = decimal ? nlohmann::json(number) : nlohmann::json(value);
    }
    return figures;
}

bool is_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string hex_bytes(const std::string& bytes) {
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
    }
    return text;
}

}  // namespace

std::string run_summary_json(const std::vector<std::unique_ptr<PortRun>>& ports,
                             unsigned long bit_rate, int exit_code) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& port : ports) {
        const bool ended = port->state() == PortState::Ended;
        nlohmann::json entry{{"port", port->target().name},
                             {"exit_code", ended ? nlohmann::json(port->exit_code()) : nlohmann::json()},
                             {"status", port->status_text()},
                             {"started_at", ended ? nlohmann::json(utc_time(port->started_at())) : nlohmann::json()},
                             {"ended_at", ended ? nlohmann::json(utc_time(port->ended_at())) : nlohmann::json()},
                             {"seconds", port->seconds()},
                             {"line_use", port->line_use(bit_rate)},
                             {"firmware", firmware_of(*port)}};
        // A device name is bytes, JSON text is UTF-8: a name that is not
        // UTF-8 is shown with U+FFFD for what is not, and given whole in
        // hexadecimal.
        if (!is_utf8(port->target().name)) entry["port_hex"] = hex_bytes(port->target().name);
        entries.push_back(std::move(entry));
    }
    const nlohmann::json summary{{"bit_rate", bit_rate}, {"exit_code", exit_code}, {"ports", entries}};
    // Any other text that is not UTF-8 (a program's last words) is shown
    // the same way rather than losing the whole summary.
    return summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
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
