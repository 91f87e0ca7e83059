// Runs a DOS program with the stand of stand/ in place of DOS, on QEMU's
// PC (SeaBIOS) or on Bochs's (its own BIOS), and hands back what it did.
//
// Each run gets a temporary directory with a disk image of its own: the
// stand's boot sector and loader, the scenario table (the command tail,
// the files, the UARTs to watch, the resident device and the start state),
// the program and its data files.  The emulator boots it headless; the
// program's standard output reaches the host through the debug console
// port (0xE9), the stand's report through COM1 (a file).  QEMU ends through
// its ISA debug-exit device, with the return code in its exit status;
// Bochs has no such device and is ended by its process id once the
// report's last line is there.  Runs are independent, so tests may run
// them in parallel.
#ifndef VANTOR_TESTS_PCS_STAND_RUN_H
#define VANTOR_TESTS_PCS_STAND_RUN_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos_file.h"
#include "stand_disk.h"

namespace pcs {

using support::DosFile;
using ::StandStartState;

enum class StandMachine { qemu, bochs };

// A UART of the machine: its base address and the bus IRQ it is wired to.
// The lines are numbered as the AT does: 0 to 7 on the master 8259, 8 to
// 15 on the slave, so an adapter jumpered to the XT's IRQ 2 is on 9.
struct IsaUart {
    uint16_t base = 0x2F8;
    int irq = 3;
};

struct StandRun {
    StandMachine machine = StandMachine::qemu;
    // The DOS program on the host; it goes on the disk under its own name.
    std::filesystem::path program;
    // What follows the program's name on the command line.
    std::string arguments;
    std::vector<DosFile> files;
    // When set, standard input is redirected from a file of these bytes.
    std::optional<std::string> standard_input;
    // The UART joined to the modem: on QEMU a TCP client of a listener on
    // 127.0.0.1 (which must already be listening: QEMU connects when it
    // starts), on Bochs a terminal opened on the modem's pty.
    IsaUart modem_uart;
    std::optional<int> modem_tcp_port;
    std::optional<std::string> modem_pty;
    // A second device on an IRQ line, whose driver the stand plays (see
    // stand/resident_device.h).
    std::optional<IsaUart> resident;
    // What the stand sets up before the program starts, as other software
    // may have left the machine, and the trials it puts the program to
    // while it runs (see stand_disk.h): spurious IRQ 7s, and a critical
    // error met once when the program opens `critical_error->file`.
    StandStartState start{};
    bool spurious_irq7 = false;
    struct CriticalError {
        std::string file;
        uint8_t allowed = 0;  // CRITICAL_ALLOWS_* bits of AH
    };
    std::optional<CriticalError> critical_error;
    // Wall-clock limit for the whole run; the emulator is killed beyond it.
    std::chrono::seconds time_limit{120};
    // Bochs only: the PC's instruction rate, and whether its log shows
    // every UART register access with its tick (one tick an instruction).
    // The scenarios' rate is a PC of about a 486's speed, which a loaded
    // host still gives Bochs.  Its "slowdown" clock holds emulated time to
    // the host's only to the whole second, so the PC runs each emulated
    // second at the host's full speed and then waits: the line's bytes come
    // in bunches of up to a second's worth, which the modem's deep buffer
    // takes (see scenario.cpp).  At 50 million a second the PC kept pace
    // with the wall clock on a quiet host, but with the load average at
    // twice the processor count Bochs got a fraction of a core, the PC's
    // second took three or four of the host's, and the modem, which keeps
    // real time, gave up waiting for a phase byte.  10 million a second
    // needs a fifth of a core.
    long bochs_instructions_per_second = 10000000;
    bool bochs_serial_trace = false;
};

struct StandResult {
    bool started = false;   // the emulator could be run at all
    bool timed_out = false;
    // The stand reported the program's end and finished its checks.
    bool finished = false;
    int return_code = -1;   // the program's, from the report
    int exit_status = -1;   // the emulator's (QEMU: carries the return code)
    std::string output;     // the program's standard output
    std::string report;     // the stand's report, every line
    // The report's "difference" and "note" lines, without their prefix.
    std::vector<std::string> differences;
    std::vector<std::string> notes;
    // DOS calls the stand could not carry out ("INT 21h AX=3000").
    std::vector<std::string> unsupported_calls;
    std::string emulator_log;  // the emulator's own messages
    std::string problem;       // why the run is not usable, when it is not
};

const char* machine_name(StandMachine machine);

// Why the machine cannot run this at all (a UART where it has none), or
// an empty text.
std::string stand_machine_cannot(StandMachine machine, const StandRun& run);

// The disk image a run boots.
std::string stand_disk_image(const StandRun& run);
// Bochs's configuration for a run whose disk image, report and log lie in
// `directory` (disk.img, report.txt, bochs.log), and its command line.
std::string bochs_configuration(const StandRun& run, const std::filesystem::path& directory);
std::vector<std::string> bochs_arguments(const std::filesystem::path& directory);
// The debugger's commands Bochs must find in `directory` before it starts.
void write_bochs_commands(const std::filesystem::path& directory);

StandResult stand_run(const StandRun& run);

std::string describe(const StandResult& result);

}  // namespace pcs

#endif
