#include "program/host_options.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "machine/machine.h"
#include "program/progress_feed.h"
#include "program/run_time_firmware.h"

namespace vantor::pc {

namespace {

struct SettingOption {
    const char* option;    // without the leading "--"
    const char* variable;
};

constexpr SettingOption SETTING_OPTIONS[] = {
    {"line", "VANTOR_LINE"},   {"uart", "VANTOR_UART"},   {"uart-clock", "VANTOR_UART_CLOCK"},
    {"clock", "VANTOR_CLOCK"}, {"cp437", "VANTOR_CP437"}, {"modem", "VANTOR_MODEM"},
    {"pc", "VANTOR_PC"},       {"firmware", "VANTOR_FIRMWARE"},
};

const SettingOption* setting_option(std::string_view name) {
    for (const SettingOption& option : SETTING_OPTIONS) {
        if (name == option.option) return &option;
    }
    return nullptr;
}

std::vector<std::string_view> host_option_names() {
    std::vector<std::string_view> names;
    for (const SettingOption& option : SETTING_OPTIONS) names.push_back(option.option);
    names.push_back("help");
    names.push_back("version");
    return names;
}

size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What other serial tools call their device option, without its dashes.
bool port_like(std::string_view name) {
    static const char* const WORDS[] = {"p", "d", "l", "port", "device", "dev", "tty", "line", "serial", "com"};
    const std::string word = lower(name);
    return std::any_of(std::begin(WORDS), std::end(WORDS), [&](const char* known) { return word == known; });
}

constexpr const char* HOW_THE_LINE_IS_CHOSEN =
    "the modem's line is chosen with --line=/dev/PATH (or VANTOR_LINE=/dev/PATH), tcp:HOST:PORT for a "
    "TCP peer, and the port the program drives with /C=n";

}  // namespace

std::string unknown_parameter_hint(const std::string& argument) {
    std::string hint = "hint: \"" + argument + "\" is not an option of the program";
    const size_t dashes = argument.find_first_not_of('-');
    const bool device_path = argument.rfind("/dev/", 0) == 0;
    if (device_path || (dashes != 0 && dashes != std::string::npos && port_like(argument.substr(dashes)))) {
        return hint + "; " + HOW_THE_LINE_IS_CHOSEN;
    }
    return hint + " (its options are /A= /B= /C= /I= /M= /P /Q and /?, see vantor --help)";
}

std::string name_settings_as_given(std::string text, const HostCommandLine& command_line) {
    for (const auto& [variable, option] : command_line.given_as) {
        size_t at = 0;
        while ((at = text.find(variable, at)) != std::string::npos) {
            // The whole name only: VANTOR_UART is not VANTOR_UART_CLOCK.
            const size_t end = at + variable.size();
            const bool whole = end == text.size() || !(std::isupper(static_cast<unsigned char>(text[end])) ||
                                                       text[end] == '_');
            if (!whole) {
                at = end;
                continue;
            }
            text.replace(at, variable.size(), option);
            at += option.size();
        }
    }
    return text;
}

std::string_view nearest_name(std::string_view word, const std::vector<std::string_view>& candidates) {
    std::string_view best;
    size_t best_distance = SIZE_MAX;
    for (std::string_view candidate : candidates) {
        const size_t distance = edit_distance(word, candidate);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

bool host_command_line_parse(const std::vector<std::string>& args, HostCommandLine& out,
                             std::string& error) {
    out = HostCommandLine{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            out.program_args.insert(out.program_args.end(), args.begin() + static_cast<long>(i) + 1,
                                    args.end());
            return true;
        }
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            out.program_args.push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == "version" && equals == std::string::npos) {
            out.version = true;
            continue;
        }
        const SettingOption* option = setting_option(name);
        if (option == nullptr) {
            if (name == "help" || name == "version") {
                error = "--" + name + " takes no value";
            } else {
                const std::string_view near = nearest_name(name, host_option_names());
                error = "unknown option --" + name;
                if (port_like(name)) {
                    error += "; " + std::string(HOW_THE_LINE_IS_CHOSEN);
                } else if (edit_distance(name, near) <= 2 + near.size() / 4) {
                    // Only a near miss is worth naming.
                    error += " (did you mean --" + std::string(near) + "?)";
                }
                error += "; see vantor --help";
            }
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        }
        if (value.empty()) {
            error = "--" + name + " needs a value, as in --" + name + "=VALUE; see vantor --help";
            return false;
        }
        out.settings[option->variable] = value;
        out.given_as[option->variable] = "--" + name;
    }
    return true;
}

std::vector<std::string> host_environment_errors(const std::vector<std::string>& environment) {
    // The machine's settings, every variable a host option stands for (the
    // firmware given at run time among them), and the progress feed that
    // vantor-many reads.
    std::vector<std::string_view> known = machine_setting_names();
    for (const SettingOption& option : SETTING_OPTIONS) {
        if (std::find(known.begin(), known.end(), option.variable) == known.end()) known.push_back(option.variable);
    }
    known.push_back(PROGRESS_FD_VARIABLE);
    std::vector<std::string> errors;
    for (const std::string& entry : environment) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("VANTOR_", 0) != 0) continue;
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        // Ignoring it would run with the default line, the built-in modem,
        // and end in what looks like a real success.
        errors.push_back(name + " is not a setting of vantor (did you mean " +
                         std::string(nearest_name(name, known)) + "?); correct or unset it");
    }
    return errors;
}

std::string host_help_text() {
    return
        "Usage: vantor [HOST OPTION]... [DOS OPTION]...\n"
        "The VANTOR firmware downloader on Linux, over a model of the PC. Its serial port\n"
        "is wired to the built-in emulated modem (the default: nothing real is flashed),\n"
        "a real serial device or a TCP peer. The DOS options are the program's own; the\n"
        "host options may stand anywhere among them.\n"
        "\n"
        "Host options (each is stronger than its environment variable):\n"
        "  --line=modem|none|serial:/dev/PATH|/dev/PATH|tcp:HOST:PORT\n"
        "                         what the serial port is wired to      (VANTOR_LINE)\n"
        "  --uart=com1..com4|base=0xHHHH,irq=N\n"
        "                         the port the line is wired to; match it with /C=n\n"
        "                         or /A= and /I=                        (VANTOR_UART)\n"
        "  --uart-clock=1..8      clock multiplier of that port; match it with /M=n\n"
        "                                                               (VANTOR_UART_CLOCK)\n"
        "  --pc=at|xt             at: two 8259s, IRQ 2 on the slave's input 1; xt: one\n"
        "                         8259                                   (VANTOR_PC)\n"
        "  --clock=virtual|real   virtual: time jumps from event to event; real: the wall\n"
        "                         clock (the default for serial and tcp lines)  (VANTOR_CLOCK)\n"
        "  --cp437=utf8|raw       how code page 437 characters are written (VANTOR_CP437)\n"
        "  --modem=KEY=VALUE,...  settings and faults of the built-in modem, as listed by\n"
        "                         vantor-modem --help                   (VANTOR_MODEM)\n"
        "  --firmware=LOADER.hex,CODE.hex\n"
        "                         flash these two firmware files (Intel HEX or raw\n"
        "                         records) instead of the carried firmware; they are\n"
        "                         checked as vantor-fw pack checks them  (VANTOR_FIRMWARE)\n"
        "  -h, --help             this text, then the program's usage\n"
        "  --version              the version, the build and the firmware in use\n"
        "  --                     the arguments after it all go to the program\n"
        "\n"
        "A DOS option the program's usage below leaves out:\n"
        "  /P                     no settings prompt (/Q /P for a script or batch run)\n"
        "\n"
        "VANTOR_PROGRESS_FD=N     one progress line per report on open descriptor N\n"
        "                         (phase, bytes sent of the image; what vantor-many reads)\n"
        "\n"
        "Ctrl-C before the download ends vantor at once. During the download a first\n"
        "Ctrl-C only warns: stopping then leaves the modem without firmware; two more\n"
        "within 3 seconds stop anyway. Three Ctrl-\\ in a row stop at once.\n"
        "\n"
        "Exit codes: 0 after a successful download; 1 to 32 the program's status (1 the\n"
        "user answered N, 3 after /?, 4 to 12 a bad DOS option, 13 the modem stopped\n"
        "answering, 15 a failed handshake, 30 damaged firmware, ...); 111 to 114 the\n"
        "serial device is missing, busy, not permitted or unusable; 115 to 117 no TCP\n"
        "connection (refused, unknown host, unreachable); 120 a bad host option or\n"
        "setting; 121 a fault of the PC model; 130 stopped by Ctrl-C (SIGINT) or by three\n"
        "Ctrl-\\; 128+N ended by another signal N (SIGTERM, SIGHUP, ...).\n"
        "\n";
}

}  // namespace vantor::pc
