#include "common/progress_report.h"

#include <cstdio>
#include <sstream>

namespace vantor::common {

std::string format_progress_report(const ProgressReport& report) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, "phase=%s sent=%lu total=%lu seconds=%.3f\n",
                                report.phase.c_str(), report.sent, report.total, report.seconds);
    if (n <= 0) return "";
    return std::string(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

bool parse_progress_report(const std::string& line, ProgressReport& report) {
    ProgressReport parsed;
    int fields = 0;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = word.substr(0, equals);
        std::istringstream value(word.substr(equals + 1));
        if (key == "phase") {
            parsed.phase = word.substr(equals + 1);
        } else if (key == "sent") {
            value >> parsed.sent;
        } else if (key == "total") {
            value >> parsed.total;
        } else if (key == "seconds") {
            value >> parsed.seconds;
        } else {
            continue;  // a field of a later feed
        }
        if (value.fail()) return false;
        ++fields;
    }
    if (fields != 4 || parsed.phase.empty()) return false;
    report = parsed;
    return true;
}

}  // namespace vantor::common
