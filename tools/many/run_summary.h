// The JSON record of a vantor-many run, for a production log: one entry
// per port with its exit code, status text, start and end (UTC), seconds,
// line use and the figures of the firmware its vantor flashed.
#ifndef VANTOR_MANY_RUN_SUMMARY_H
#define VANTOR_MANY_RUN_SUMMARY_H

#include <memory>
#include <string>
#include <vector>

#include "many/port_run.h"

namespace vantor::many {

// The summary as text; `bit_rate` is the line rate the ports ran at, for
// the line use of each code image's stream.
std::string run_summary_json(const std::vector<std::unique_ptr<PortRun>>& ports,
                             unsigned long bit_rate, int exit_code);

// The bit rate a DOS option list selects: /B= takes the first two digits
// of the rate; without /B the program runs at 57600.  0 when unrecognised.
unsigned long bit_rate_of_options(const std::vector<std::string>& dos_options);

}  // namespace vantor::many

#endif
