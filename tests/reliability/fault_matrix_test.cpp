// Every fault of the table, one whole run each on the PC model in virtual
// time, followed by a second, clean run on the same PC and the same modem
// (the user types the command again; the modem keeps whatever flash and
// state the faulty run left it in).
//
// Each faulty run must end with the status the protocol prescribes, give
// the interrupt vectors and the 8259 mask back as it found them, release
// the keyboard, and end within the bound of virtual time.  A run that
// reports success must have put the whole firmware in the flash.  The clean
// run must succeed and leave the flash holding exactly the carried images.
//
// Each section of the table is one test, so a parallel ctest runs them side
// by side.  Every row prints as a line of the fault table on standard
// output; the table of each section is also written to FAULT_TABLE_DIR.
// With VANTOR_FAULT_LOG=1 in the environment the modem logs to stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "download_bench.h"
#include "fault_matrix.h"

namespace {

const char SUCCESS_MESSAGE[] = "  Modem reports successful download!";
const char REPLAY_LINE[] = "Now running configuration file...";

// Exit codes whose message is no error line (a status byte that ended the
// run where another was expected is shown with its own text): erasing,
// erasure complete, looking for modem, handshake complete, OK, aborted.
bool has_message_of_its_own(int exit_code) {
    return exit_code == 21 || exit_code == 22 || exit_code == 23 || exit_code == 14 || exit_code == 3 ||
           exit_code == 1;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string exit_codes_text(const std::vector<int>& exit_codes) {
    std::string text;
    for (int code : exit_codes) text += (text.empty() ? "" : "/") + std::to_string(code);
    return text;
}

struct RowOutcome {
    bool pass = true;
    std::vector<std::string> problems;
    std::string line;  // the row of the table
};

// Totals over every section this process ran, printed at its end.
class FaultTable {
public:
    static FaultTable& instance() {
        static FaultTable table;
        return table;
    }
    void add(const RowOutcome& outcome) {
        ++rows_;
        if (!outcome.pass) ++failed_;
    }
    ~FaultTable() {
        if (rows_ == 0) return;
        std::printf("\nFault table: %zu faults tried, %zu runs, %zu rows failed\n", rows_, 2 * rows_, failed_);
    }

private:
    size_t rows_ = 0;
    size_t failed_ = 0;
};

std::string header() {
    char line[256];
    std::snprintf(line, sizeof line, "%-4s  %-34s  %-11s  %-14s  %8s  %-9s  %s", "", "fault", "expected",
                  "got", "virtual", "restored", "second run");
    return line;
}

RowOutcome run_row(const FaultRow& row) {
    RowOutcome result;
    auto problem = [&](const std::string& text) {
        result.pass = false;
        result.problems.push_back(text);
    };

    std::string options = "fault=" + row.fault;
    const char* log = std::getenv("VANTOR_FAULT_LOG");
    if (log != nullptr && std::string(log) == "1") options += ",log=stderr";

    DownloadBench bench;
    std::string error;
    if (!bench.start_with_modem(options, error)) {
        problem("the modem refuses the fault: " + error);
        result.line = "FAIL  " + row.fault + "  " + error;
        return result;
    }
    if (row.with_config) bench.write_config(FAULT_MATRIX_CONFIG);
    else bench.remove_config();

    // The faulty run is verbose, so the dots, the bar and the cursor
    // handling are all on the way; the second one is quiet.
    const BenchRun faulty = bench.run({"/P"});
    const int got = faulty.outcome.exit_code;
    const std::vector<int>& allowed = row.exit_codes;
    const bool expected_success = std::find(allowed.begin(), allowed.end(), 0) != allowed.end();

    if (faulty.outcome.timed_out) problem("the run was still going after the bound of virtual time");
    if (std::find(allowed.begin(), allowed.end(), got) == allowed.end())
        problem("exit code " + std::to_string(got) + ", the protocol prescribes " + exit_codes_text(allowed) +
                " (" + row.reason + "); last line \"" + faulty.last_message() + "\"");
    if (!faulty.machine_changes.empty()) problem("machine not given back: " + faulty.machine_changes);
    if (!faulty.keyboard_released) problem("the keyboard does not reach the BIOS after the run");
    if (faulty.key_leaked) problem("a key typed during the download reached the BIOS");
    if (!faulty.key_typed && faulty.seconds() > 2.0) problem("the bench's key was never typed during the run");
    const bool fired = !bench.modem().faults().faults().empty() && bench.modem().faults().faults()[0].fired;
    if (!fired) problem("the fault never fired");
    const std::string last = faulty.last_message();
    if (got == 0) {
        if (!ends_with(last, SUCCESS_MESSAGE)) problem("exit code 0 after \"" + last + "\"");
        const std::string lost = bench_flash_differences(bench.modem().flash().bytes());
        if (!lost.empty()) problem("success reported, but the flash does not hold the firmware: " + lost);
        if (row.with_config && faulty.output.find(REPLAY_LINE) == std::string::npos)
            problem("jox.cfg was not replayed");
    } else if (!has_message_of_its_own(got) && faulty.output.find("  ERROR(") == std::string::npos) {
        problem("failure without an error message: \"" + last + "\"");
    }

    const BenchRun second = bench.run({"/Q"}, 0);
    std::string recovery = "ok";
    if (second.outcome.exit_code != 0 || !second.well_behaved()) {
        recovery = "exit " + std::to_string(second.outcome.exit_code);
        problem("the second run ends with exit code " + std::to_string(second.outcome.exit_code) + " (\"" +
                second.last_message() + "\")" + (second.machine_changes.empty() ? "" : ", " + second.machine_changes) +
                (second.keyboard_released ? "" : ", keyboard not released") +
                (second.outcome.timed_out ? ", hung" : ""));
    } else {
        const std::string lost = bench_flash_differences(bench.modem().flash().bytes());
        if (!lost.empty()) {
            recovery = "flash differs";
            problem("after the second run the flash does not hold the firmware: " + lost);
        }
    }

    char line[512];
    std::snprintf(line, sizeof line, "%-4s  %-34s  %-11s  %-14s  %7.1fs  %-9s  %s", result.pass ? "PASS" : "FAIL",
                  row.fault.c_str(), (expected_success ? std::string("0 (ok)") : exit_codes_text(allowed)).c_str(),
                  (std::to_string(got) + (got == 0 ? " (ok)" : "")).c_str(), faulty.seconds(),
                  faulty.well_behaved() ? "yes" : "NO", recovery.c_str());
    result.line = line;
    return result;
}

std::string test_name(const std::string& section) {
    std::string name;
    for (char c : section) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class FaultMatrix : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultMatrix, EachFaultEndsRightAndTheNextRunRecovers) {
    const std::string& section = GetParam();
    std::ostringstream table;
    table << "Fault table, " << section
          << (FAULT_MATRIX_SAMPLED ? " (under the sanitizers: one row per kind of fault)" : "") << ":\n"
          << header() << "\n";
    size_t rows = 0, failed = 0;
    for (const FaultRow& row : fault_matrix_rows()) {
        if (row.section != section) continue;
        const RowOutcome outcome = run_row(row);
        ++rows;
        if (!outcome.pass) ++failed;
        table << outcome.line << "\n";
        FaultTable::instance().add(outcome);
        for (const std::string& p : outcome.problems) ADD_FAILURE() << row.fault << ": " << p;
    }
    table << rows << " faults, " << failed << " failed\n";
    std::fputs(table.str().c_str(), stdout);
    std::fflush(stdout);

    std::error_code ignored;
    std::filesystem::create_directories(FAULT_TABLE_DIR, ignored);
    std::ofstream(std::string(FAULT_TABLE_DIR) + "/" + test_name(section) + ".txt") << table.str();
}

INSTANTIATE_TEST_SUITE_P(Table, FaultMatrix, ::testing::ValuesIn(fault_matrix_sections()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return test_name(info.param); });

}  // namespace
