// One line of vantor's progress feed (see platform/host/top/program/
// progress_feed.h): "phase=code sent=1024 total=386407 seconds=12.500".
#ifndef VANTOR_MANY_PROGRESS_REPORT_H
#define VANTOR_MANY_PROGRESS_REPORT_H

#include <string>

namespace vantor::many {

struct ProgressReport {
    std::string phase;
    unsigned long sent = 0;
    unsigned long total = 0;
    double seconds = 0;
};

// False, leaving `report` alone, for a line that is not a whole report.
bool parse_progress_report(const std::string& line, ProgressReport& report);

}  // namespace vantor::many

#endif
