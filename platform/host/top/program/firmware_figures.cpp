#include "program/firmware_figures.h"

#include "common/firmware_report.h"
#include "seams/program_run.h"

namespace vantor::pc {

common::FirmwareFigures firmware_figures_in_use() { return run_firmware_figures(); }

std::string firmware_figures_text() { return common::firmware_report(firmware_figures_in_use()); }

std::string firmware_figures_line() {
    // The report's lines joined, without their indent and the blanks that
    // align them.
    const std::string text = common::firmware_report(firmware_figures_in_use());
    std::string line;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (!line.empty()) line += "; ";
        for (size_t i = text.find_first_not_of(' ', start); i < end; ++i)
            if (text[i] != ' ' || line.back() != ' ') line += text[i];
        start = end + 1;
    }
    return line;
}

}  // namespace vantor::pc
