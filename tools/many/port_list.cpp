#include "many/port_list.h"

#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace vantor::many {
namespace {

// Device numbers of the terminals that are never a modem's port.
constexpr unsigned TTY_MAJOR = 4;            // the virtual consoles tty0 to tty63 (and ttyS above)
constexpr unsigned VIRTUAL_CONSOLES = 64;
constexpr unsigned TTYAUX_MAJOR = 5;         // /dev/tty (0) and /dev/console (1)
constexpr unsigned CURRENT_TTY_MINOR = 0;
constexpr unsigned CONSOLE_MINOR = 1;

// This process's controlling terminal (0: none), from /proc/self/stat's
// seventh field, the device number in the kernel's packed form.
dev_t controlling_terminal() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces: fields count from
    // after its closing parenthesis.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    unsigned long tty = 0;
    if (!(fields >> state >> parent >> group >> session >> tty) || tty == 0) return 0;
    return makedev((tty >> 8) & 0xFFF, (tty & 0xFF) | ((tty >> 12) & 0xFFF00));
}

// The devices the system console writes to now (/dev/console's own
// terminals: a serial console on ttyS0, say), by device number.
std::set<dev_t> system_console_devices() {
    std::set<dev_t> devices;
    std::ifstream active("/sys/class/tty/console/active");
    std::string name;
    while (active >> name) {
        std::ifstream number("/sys/class/tty/" + name + "/dev");
        unsigned major_number = 0, minor_number = 0;
        char colon = 0;
        if (number >> major_number >> colon >> minor_number && colon == ':')
            devices.insert(makedev(major_number, minor_number));
    }
    return devices;
}

// Why the device at `path` is a terminal of the user's or the system's
// rather than a port, or "" for any other path (vantor itself says why a
// path that is no serial device cannot be used).
std::string terminal_not_a_port(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return "";
    const unsigned major_number = major(st.st_rdev), minor_number = minor(st.st_rdev);
    if (major_number == TTYAUX_MAJOR && minor_number == CURRENT_TTY_MINOR)
        return "not a port: it is the controlling terminal (/dev/tty)";
    if (major_number == TTYAUX_MAJOR && minor_number == CONSOLE_MINOR)
        return "not a port: it is the system console";
    if (major_number == TTY_MAJOR && minor_number < VIRTUAL_CONSOLES) return "not a port: it is a virtual console";
    const dev_t own = controlling_terminal();
    if (own != 0 && st.st_rdev == own) return "not a port: it is the terminal vantor-many runs on";
    if (system_console_devices().count(st.st_rdev)) return "not a port: the system console writes to it";
    return "";
}

bool has_pattern(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A device path, expanded when it is a pattern.
void add_device(const std::string& path, std::vector<PortTarget>& ports) {
    if (!has_pattern(path)) {
        const std::string why = terminal_not_a_port(path);
        ports.push_back({"serial:" + path, why.empty() ? "serial:" + path : "", why});
        return;
    }
    glob_t found{};
    const int result = glob(path.c_str(), 0, nullptr, &found);
    size_t taken = 0;
    if (result == 0) {
        // A pattern such as /dev/tty* also matches terminals: those are
        // left out, as they are no modem's port.
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string device = found.gl_pathv[i];
            if (!terminal_not_a_port(device).empty()) continue;
            ports.push_back({"serial:" + device, "serial:" + device, ""});
            ++taken;
        }
    }
    if (result == 0 && taken == 0) {
        ports.push_back({"serial:" + path, "", "no serial port matches " + path + " (only terminals do)"});
    } else if (result != 0) {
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
