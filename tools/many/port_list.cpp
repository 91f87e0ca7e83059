#include "many/port_list.h"

#include <glob.h>

#include <set>

namespace vantor::many {
namespace {

bool has_pattern(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A device path, expanded when it is a pattern.
void add_device(const std::string& path, std::vector<PortTarget>& ports) {
    if (!has_pattern(path)) {
        ports.push_back({"serial:" + path, "serial:" + path, ""});
        return;
    }
    glob_t found{};
    const int result = glob(path.c_str(), 0, nullptr, &found);
    if (result == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string device = found.gl_pathv[i];
            ports.push_back({"serial:" + device, "serial:" + device, ""});
        }
    } else {
        ports.push_back({"serial:" + path, "",
                         result == GLOB_NOMATCH ? "no device matches " + path
                                                : "cannot list the devices that match " + path});
    }
    globfree(&found);
}

}  // namespace

std::vector<PortTarget> expand_ports(const std::vector<std::string>& arguments) {
    std::vector<PortTarget> expanded;
    for (const std::string& argument : arguments) {
        if (starts_with(argument, "serial:")) {
            add_device(argument.substr(7), expanded);
        } else if (starts_with(argument, "tcp:")) {
            expanded.push_back({argument, argument, ""});
        } else if (argument.find(':') != std::string::npos || argument.empty()) {
            expanded.push_back({argument, "",
                                "not a port: expected serial:PATH, tcp:HOST:PORT or a device path"});
        } else {
            add_device(argument, expanded);
        }
    }
    std::vector<PortTarget> ports;
    std::set<std::string> seen;
    for (PortTarget& port : expanded) {
        if (seen.insert(port.name).second) ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace vantor::many
