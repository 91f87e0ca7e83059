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

// Warnings for environment variables that start with VANTOR_ but are no
// setting of vantor, each naming the nearest setting.  `environment` is
// "NAME=value" entries, as in environ.
std::vector<std::string> host_environment_warnings(const std::vector<std::string>& environment);

// The candidate closest to `word` by edit distance (ties: the first).
std::string_view nearest_name(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace vantor::pc

#endif
