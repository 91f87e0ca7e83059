// The whole PC model: its settings and building it afresh.
//
// The machine is configured by the environment, not by the program's
// options (those stay the program's own):
//   VANTOR_LINE        modem (default) | none | serial:/dev/PATH | /dev/PATH |
//                      tcp:HOST:PORT
//   VANTOR_UART        com1 | com2 (default) | com3 | com4 | base=0xHHHH,irq=N
//   VANTOR_UART_CLOCK  clock multiplier of the wired UART, 1 to 8 (default 1)
//   VANTOR_PC          at (default: two 8259s, the AT BIOS) | xt (the
//                      master 8259 alone, the XT BIOS)
//   VANTOR_CLOCK       virtual | real (default: real for serial and tcp lines,
//                      virtual otherwise)
//   VANTOR_CP437       utf8 (default) | raw
//   VANTOR_MODEM       options for the built-in modem, passed on as written
// An empty variable counts as unset.  A value that does not fit ends the
// run with a message naming the variable and what it accepts, and exit code
// MACHINE_SETTINGS_EXIT_CODE.
#ifndef VANTOR_HOST_MACHINE_H
#define VANTOR_HOST_MACHINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/clock.h"

#include "common/exit_codes.h"

namespace vantor::pc {

struct Uart;

using common::MACHINE_SETTINGS_EXIT_CODE;

enum class LineKind { Modem, None, Serial, Tcp };
enum class PcModel { At, Xt };
enum class Cp437Output { Utf8, Raw };

struct MachineSettings {
    LineKind line = LineKind::Modem;
    std::string serial_path;  // LineKind::Serial
    std::string tcp_host;     // LineKind::Tcp
    uint16_t tcp_port = 0;

    // The UART the line is wired to: one of the four COM ports or a custom
    // one (which takes the place of a standard port at the same base).
    uint8_t com_port = 2;  // 1..4, or 0 for a custom base and IRQ
    uint16_t uart_base = 0x2F8;
    uint8_t uart_irq = 3;
    uint32_t uart_clock_multiplier = 1;

    PcModel pc = PcModel::At;
    ClockMode clock = ClockMode::Virtual;
    Cp437Output cp437 = Cp437Output::Utf8;
    std::string modem_options;
};

// Reads the settings through `lookup` (a getenv: nullptr when unset).  On
// a malformed value returns false with the message in `error`.
using EnvironmentLookup = std::function<const char*(const char* name)>;
bool machine_settings_parse(const EnvironmentLookup& lookup, MachineSettings& settings,
                            std::string& error);
// The same, with each setting named in messages as `label` names it (a
// setting given as a command-line option is named as that option).
using SettingLabel = std::function<std::string(const char* name)>;
bool machine_settings_parse(const EnvironmentLookup& lookup, MachineSettings& settings,
                            std::string& error, const SettingLabel& label);
bool machine_settings_from_environment(MachineSettings& settings, std::string& error);
// The variables above, every one the machine reads.
const std::vector<std::string_view>& machine_setting_names();

// Builds a fresh machine: clock at 0 in the chosen mode, memory zeroed,
// the vector table and BIOS data area as at boot, the 8259s (the slave only
// on an AT) and the BIOS of the chosen model, the timer tick,
// the four COM ports (the wired one with its clock multiplier), the line
// wired with nothing attached, interrupts enabled.  Then runs the reset
// hooks in the order they were added.  May be called any number of times.
void machine_reset(const MachineSettings& settings);
// The settings of the last reset.
const MachineSettings& machine_settings();
Uart* machine_wired_uart();

// A hook runs at the end of every later reset, until removed.  The console
// devices and the program's handlers are not hooked: whoever resets the
// machine sets them up after it (console_devices_reset,
// program_machine_reset).
using MachineResetHookId = uint64_t;
MachineResetHookId machine_on_reset(std::function<void()> hook);
void machine_remove_reset_hook(MachineResetHookId id);

}  // namespace vantor::pc

#endif
