#include "many/progress_report.h"

#include <sstream>

namespace vantor::many {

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

}  // namespace vantor::many
