// Runs a DOS program in headless DOSBox and hands back what it did.
//
// Each run gets a temporary directory of its own, mounted as C:, holding
// the program, the files the scenario needs and a generated DOSBox
// configuration whose [autoexec] runs one command with standard output
// redirected to a file and records the errorlevel.  Runs are independent,
// so tests may run them in parallel.
#ifndef VANTOR_TESTS_DOSBOX_HARNESS_H
#define VANTOR_TESTS_DOSBOX_HARNESS_H

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos_file.h"

namespace dosbox {

using support::DosFile;

struct DosRun {
    // The DOS program on the host; it is copied in under its own name.
    std::filesystem::path program;
    // What follows the program's name on the command line.
    std::string arguments;
    // Extra files for the directory.
    std::vector<DosFile> files;
    // When set, standard input is redirected from a file holding these bytes.
    std::optional<std::string> standard_input;
    // When set, COM2 is a null-modem link to a TCP listener on
    // 127.0.0.1:port, which must already be listening: DOSBox connects
    // once at start.
    std::optional<int> com2_tcp_port;
    // The IRQ DOSBox gives COM2 (its irq: setting); unset, COM2's own 3.
    std::optional<int> com2_irq;
    // Further programs copied in, and commands run before and after the
    // program in the same DOS session, each line as written in a batch
    // file (their own redirections included).
    std::vector<std::filesystem::path> helpers;
    std::vector<std::string> before_commands;
    std::vector<std::string> after_commands;
    // Files of the directory read back after the run, by 8.3 name.
    std::vector<std::string> collect;
    // DOSBox's transmit batching and its receive patience in milliseconds.
    int com2_tx_delay_ms = 0;
    int com2_rx_delay_ms = 100;
    // Emulated instructions per millisecond; fixed, so the emulation does
    // not rescale itself as the host gets busy.
    int cycles = 20000;
    // Wall-clock limit for the whole DOSBox run; it is killed beyond it.
    std::chrono::seconds time_limit{120};
};

struct DosResult {
    bool started = false;     // DOSBox could be run at all
    bool timed_out = false;   // killed at the time limit
    bool finished = false;    // the command ran and its errorlevel was recorded
    int errorlevel = -1;      // 0 to 255 when finished
    std::string output;       // what the program wrote to standard output
    std::vector<DosFile> collected;  // the files asked for in DosRun::collect that exist
    std::string dosbox_log;   // DOSBox's own console output, for diagnostics
    std::string problem;      // why the run is not usable, when it is not
    std::filesystem::path directory;  // kept only when VANTOR_KEEP_DOSBOX_DIRS is set
};

// The DOSBox executable the build found, or an empty path.
std::filesystem::path dosbox_executable();

// The exact [autoexec] and configuration text a run uses.
std::string dosbox_configuration(const DosRun& run, const std::filesystem::path& directory);

// Runs the program once in a fresh DOSBox.
DosResult dosbox_run(const DosRun& run);

// A one-line summary of a result for failure messages.
std::string describe(const DosResult& result);

}  // namespace dosbox

#endif
