// Runs a DOS program on QEMU's PC with the stand of stand/ in place of DOS
// and hands back what it did.
//
// Each run gets a temporary directory with a disk image of its own: the
// stand's boot sector and loader, the scenario table (the command tail,
// the files, the UARTs to watch and the resident device), the program and
// its data files.  QEMU boots it headless; the program's standard output
// reaches the host through the debug console port (0xE9), the stand's
// report through COM1, and the return code through the ISA debug-exit
// device as QEMU's exit status.  Runs are independent, so tests may run
// them in parallel.
#ifndef VANTOR_TESTS_QEMU_QEMU_STAND_H
#define VANTOR_TESTS_QEMU_QEMU_STAND_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qemu {

struct DosFile {
    std::string name;      // 8.3 name, e.g. "JOX.CFG"
    std::string contents;  // bytes, as they are
};

// A UART of the machine: its base address and the bus IRQ it is wired to.
// QEMU numbers the lines as the AT does: 0 to 7 on the master 8259, 8 to
// 15 on the slave, so an adapter jumpered to the XT's IRQ 2 is on 9.
struct IsaUart {
    uint16_t base = 0x2F8;
    int irq = 3;
};

struct StandRun {
    // The DOS program on the host; it goes on the disk under its own name.
    std::filesystem::path program;
    // What follows the program's name on the command line.
    std::string arguments;
    std::vector<DosFile> files;
    // When set, standard input is redirected from a file of these bytes.
    std::optional<std::string> standard_input;
    // The UART joined to a TCP listener on 127.0.0.1, which must already
    // be listening: QEMU connects when it starts.
    IsaUart modem_uart;
    std::optional<int> modem_tcp_port;
    // A second device on an IRQ line, whose driver the stand plays (see
    // stand/resident_device.h).
    std::optional<IsaUart> resident;
    // Wall-clock limit for the whole QEMU run; it is killed beyond it.
    std::chrono::seconds time_limit{120};
};

struct StandResult {
    bool started = false;   // QEMU could be run at all
    bool timed_out = false;
    // The stand reported the program's end and finished its checks.
    bool finished = false;
    int return_code = -1;   // the program's, from the report
    int qemu_status = -1;   // QEMU's exit status
    std::string output;     // the program's standard output
    std::string report;     // the stand's report, every line
    // The report's "difference" and "note" lines, without their prefix.
    std::vector<std::string> differences;
    std::vector<std::string> notes;
    // DOS calls the stand could not carry out ("INT 21h AX=3000").
    std::vector<std::string> unsupported_calls;
    std::string qemu_log;   // QEMU's own standard error
    std::string problem;    // why the run is not usable, when it is not
};

// The QEMU executable the build found.
std::filesystem::path qemu_executable();

// The disk image a run boots.
std::string stand_disk_image(const StandRun& run);
// QEMU's command line for a run in that directory.
std::vector<std::string> qemu_arguments(const StandRun& run, const std::filesystem::path& directory);

StandResult stand_run(const StandRun& run);

std::string describe(const StandResult& result);

}  // namespace qemu

#endif
