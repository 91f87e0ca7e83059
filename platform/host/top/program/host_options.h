// The host vantor's own command line and environment, beside the program's.
//
// Host options are GNU long options, a form no DOS option can take (every
// DOS option starts with "/"), so they may stand anywhere among the DOS
// options and are taken out before the program's option pass:
//   --line=V  --uart=V  --uart-clock=V  --clock=V  --cp437=V  --modem=V
//             each the machine setting of its VANTOR_ variable, stronger
//             than the variable; also written "--line V"
//   --firmware=LOADER,CODE  the firmware to flash instead of the carried
//             one (VANTOR_FIRMWARE, run_time_firmware.h)
//   --help, -h  the host options, the environment and the program's usage
//   --version   the program's version, the build and the firmware in use
//   --          ends the host options: what follows goes to the program
// Anything else that starts with "--" is a bad host option.
#ifndef VANTOR_HOST_HOST_OPTIONS_H
#define VANTOR_HOST_HOST_OPTIONS_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::pc {

struct HostCommandLine {
    // Machine settings given as options, by their variable's name.
    std::map<std::string, std::string> settings;
    // The option each setting was given as ("--line"), for messages.
    std::map<std::string, std::string> given_as;
    bool help = false;
    bool version = false;
    // The DOS options, in their order.
    std::vector<std::string> program_args;
};

// Splits `args` (without the program's name).  False with a one-line
// message in `error` for a bad host option.
bool host_command_line_parse(const std::vector<std::string>& args, HostCommandLine& out,
                             std::string& error);

// What --help prints before the program's usage.
std::string host_help_text();

// One message for each environment variable that starts with VANTOR_ but
// is no setting of vantor, naming the nearest setting; any of them stops
// the run.  `environment` is "NAME=value" entries, as in environ.
std::vector<std::string> host_environment_errors(const std::vector<std::string>& environment);

// The hint after the program's ERROR(04) for the argument it stopped at:
// for a device path or a port option of other tools, how the line is
// chosen; else what the program's options are.  Without "vantor: ".
std::string unknown_parameter_hint(const std::string& argument);

// `text` with each setting given as a host option named as that option
// (VANTOR_LINE as --line), so that a message names what the user typed.
std::string name_settings_as_given(std::string text, const HostCommandLine& command_line);

// The candidate closest to `word` by edit distance (ties: the first).
std::string_view nearest_name(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace vantor::pc

#endif
