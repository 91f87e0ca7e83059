// What the host vantor says about its machine: on standard error the line
// at the start of a run that names what the serial port talks to, and,
// after a failed run, a hint where the machine shows the cause better than
// the program's own message can; on standard output, after a run on the
// built-in modem, that nothing real was flashed.
#ifndef VANTOR_HOST_RUN_REPORT_H
#define VANTOR_HOST_RUN_REPORT_H

#include <string>

#include "machine/machine.h"

namespace vantor::pc {

class StreamEndpoint;

// "COM2 (base 0x2F8, IRQ 3) is wired to the built-in emulated modem; ...";
// `device_kind` says what a serial device is ("a 16550 port", ...).
std::string run_report_line(const MachineSettings& settings, const std::string& device_kind = {});

// What the host saw of a run, for the hint.
struct RunObservation {
    int status = 0;                          // the program's final status
    const StreamEndpoint* stream = nullptr;  // a serial device or TCP peer
    // The program's port settings (its /C, /A, /I, /M and /B).
    uint16_t program_base = 0;
    uint8_t program_irq = 0;
    uint8_t program_multiplier = 1;
    uint32_t program_rate = 0;
    // What the wired UART did.
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
};

// One line (without "vantor: "), or "" when there is nothing to add.  It
// names settings by their variables; name_settings_as_given turns those
// given as host options into the options.
std::string run_report_hint(const MachineSettings& settings, const RunObservation& run);

// The line that ends a run which reached the built-in emulated modem,
// written after the program's own last line; "" for any other run.
std::string run_report_emulated_end(const MachineSettings& settings, const RunObservation& run);

}  // namespace vantor::pc

#endif
