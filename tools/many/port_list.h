// The ports vantor-many is asked to flash, as vantor's line settings.
//
// A port is named as vantor's --line takes it (serial:PATH, tcp:HOST:PORT)
// or by a device path alone, which may be a shell-style pattern such as
// /dev/ttyUSB* (quoted, so that vantor-many expands it and a pattern that
// matches nothing is reported rather than passed on as a name).  Terminals
// that are never a modem's port (the controlling terminal, /dev/tty, the
// virtual consoles, the system console and what it writes to) are left out
// of a pattern's matches, and refused with the reason when named.
#ifndef VANTOR_MANY_PORT_LIST_H
#define VANTOR_MANY_PORT_LIST_H

#include <string>
#include <vector>

namespace vantor::many {

struct PortTarget {
    std::string name;     // what the tables show: serial:/dev/ttyUSB0, tcp:host:7231
    std::string line;     // vantor's line setting; empty when `problem` is set
    std::string problem;  // why this port cannot be tried at all
};

// Every argument in order, patterns expanded in sorted order; a port named
// twice is kept once (two vantors on one device would fight over it).
std::vector<PortTarget> expand_ports(const std::vector<std::string>& arguments);

}  // namespace vantor::many

#endif
