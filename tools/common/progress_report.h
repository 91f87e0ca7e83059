// One report of vantor's progress feed (see platform/host/top/program/
// progress_feed.h), as vantor writes it and vantor-many reads it:
// "phase=code sent=1024 total=386407 seconds=12.500".
#ifndef VANTOR_COMMON_PROGRESS_REPORT_H
#define VANTOR_COMMON_PROGRESS_REPORT_H

#include <string>

namespace vantor::common {

struct ProgressReport {
    std::string phase;
    unsigned long sent = 0;
    unsigned long total = 0;
    double seconds = 0;
};

// The report's line, ending in "\n"; seconds to the millisecond.
std::string format_progress_report(const ProgressReport& report);
// False, leaving `report` alone, for a line that is not a whole report.
bool parse_progress_report(const std::string& line, ProgressReport& report);

}  // namespace vantor::common

#endif
