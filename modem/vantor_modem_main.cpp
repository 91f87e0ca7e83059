// vantor-modem: the emulated modem as a program.
//
//   vantor-modem [settings] [--address A] [--port N] [--port-file F] [--once]
//   vantor-modem [settings] --pty
//   vantor-modem [settings] --tty /dev/ttyUSB0
//
// Every modem setting is an option of the same name (--rate 57600,
// --erase-time 500ms, --fault report:28@code:150000, ...), and --options
// takes the same settings as one "key=value,key=value" string.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/exit_codes.h"
#include "common/output_file.h"
#include "common/standard_descriptors.h"

#include "modem_program.h"
#include "modem_settings.h"
#include "modem_values.h"

using namespace vantor::modem;

namespace {

void on_stop_signal(int) { modem_program_request_stop(); }

#ifndef VANTOR_VERSION
#define VANTOR_VERSION "unknown"
#endif

constexpr int FAILED_EXIT_CODE = vantor::common::MODEM_FAILED_EXIT_CODE;
constexpr int USAGE_EXIT_CODE = vantor::common::MODEM_USAGE_EXIT_CODE;

constexpr const char* EXIT_CODES =
    "Exit codes: 0 stopped by Ctrl-C, SIGTERM or SIGHUP, or --once served its session;\n"
    "1 the link could not be opened (address in use, no such device) or went away,\n"
    "or a log, flash or summary file could not be written; 2 a bad option or setting.";

// A file the program will write later must be writable now, by the rules
// it will be written by: a typo in a path, or a link that names nothing,
// is found before a session, not after it.
bool check_output_path(const char* option, const std::string& path) {
    if (path.empty()) return true;
    std::string error;
    if (vantor::common::check_output_path(path, error)) return true;
    std::fprintf(stderr, "vantor-modem: %s %s: %s\n", option, path.c_str(), error.c_str());
    return false;
}

// The signals that stop the modem in order, its files written: an
// interrupt, a termination and the loss of the controlling terminal.  One
// that was ignored when the program started (SIGHUP under nohup) stays
// ignored, as whoever started it asked.
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

std::string option_help(const ModemOption& option) {
    ModemSettings defaults;
    std::string shown = option.show(defaults);
    std::string help(option.help);
    if (!shown.empty()) help += " (default " + shown + ")";
    return help;
}

}  // namespace

int main(int argc, char** argv) {
    if (!vantor::common::open_closed_standard_descriptors()) return FAILED_EXIT_CODE;
    CLI::App app{"vantor-modem: the emulated modem on TCP, a pseudo-terminal or a serial device.\n"
                 "It plays the modem's side of a whole firmware download and the AT commands\n"
                 "after it, with an emulated flash, a session summary and fault injection."};

    app.set_version_flag("--version", std::string("vantor-modem ") + VANTOR_VERSION);
    app.footer(EXIT_CODES);

    ModemProgramOptions options;
    std::string options_string;
    bool use_pty = false;
    std::string port_text;

    app.add_option("--address", options.address, "address to listen on (default 127.0.0.1)");
    app.add_option("--port", port_text, "TCP port to listen on; 0 picks a free one (default 7231)");
    app.add_option("--port-file", options.port_file, "write the port listened on to this file");
    auto* pty = app.add_flag("--pty", use_pty, "create a pseudo-terminal pair and print its client's path");
    auto* tty = app.add_option("--tty", options.tty_path, "serve a serial device at --rate");
    app.add_flag("--once", options.once, "serve one session, then exit");
    std::string idle_text;
    app.add_option("--idle-timeout", idle_text,
                   "close a TCP client that sends nothing for this long while the modem waits for\n"
                   "a wake-up or a command; 0 never (default 60s)");
    app.add_option("--options", options_string, "modem settings as key=value,key=value");
    pty->excludes(tty);

    // One option per modem setting, with the settings' own parsers.
    std::map<std::string, std::vector<std::string>> given;
    std::map<std::string, std::string> single;
    for (const ModemOption& option : modem_options()) {
        std::string name(option.name);
        if (option.repeatable) {
            app.add_option("--" + name, given[name], option_help(option))
                ->type_name(std::string(option.value_kind))
                ->type_size(1)
                ->expected(1, 1 << 20);
        } else {
            app.add_option("--" + name, single[name], option_help(option))
                ->type_name(std::string(option.value_kind));
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : USAGE_EXIT_CODE;
    }

    ModemSettings& settings = options.settings;
    settings.log = "stderr";
    std::string error;
    if (!options_string.empty() && !modem_parse_options(options_string, settings, error)) {
        std::fprintf(stderr, "vantor-modem: --options: %s\n", error.c_str());
        return USAGE_EXIT_CODE;
    }
    for (const ModemOption& option : modem_options()) {
        std::string name(option.name);
        if (option.repeatable) {
            for (const std::string& value : given[name]) {
                if (!modem_apply_option(settings, name, value, error)) {
                    std::fprintf(stderr, "vantor-modem: --%s\n", error.c_str());
                    return USAGE_EXIT_CODE;
                }
            }
        } else if (app.count("--" + name)) {
            if (!modem_apply_option(settings, name, single[name], error)) {
                std::fprintf(stderr, "vantor-modem: --%s\n", error.c_str());
                return USAGE_EXIT_CODE;
            }
        }
    }
    if (!modem_check_settings(settings, error)) {
        std::fprintf(stderr, "vantor-modem: %s\n", error.c_str());
        return USAGE_EXIT_CODE;
    }
    if (!port_text.empty()) {
        uint64_t port = 0;
        std::string why;
        if (!modem_parse_unsigned(port_text, 0, 65535, port, why)) {
            std::fprintf(stderr, "vantor-modem: --port: %s\n", why.c_str());
            return USAGE_EXIT_CODE;
        }
        options.port = static_cast<uint16_t>(port);
    }
    if (idle_text == "0") {
        options.idle_timeout = 0;  // never
    } else if (!idle_text.empty()) {
        std::string why;
        if (!modem_parse_duration(idle_text, options.idle_timeout, why)) {
            std::fprintf(stderr, "vantor-modem: --idle-timeout: %s\n", why.c_str());
            return USAGE_EXIT_CODE;
        }
    }
    if (!check_output_path("--summary", settings.summary) ||
        !check_output_path("--flash-out", settings.flash_out)) {
        return USAGE_EXIT_CODE;
    }
    if (use_pty) options.link = ModemProgramOptions::Link::Pty;
    if (!options.tty_path.empty()) options.link = ModemProgramOptions::Link::Tty;
    if (options.link != ModemProgramOptions::Link::Tcp &&
        (app.count("--address") || app.count("--port") || app.count("--port-file"))) {
        std::fprintf(stderr, "vantor-modem: --address, --port and --port-file are for TCP only\n");
        return USAGE_EXIT_CODE;
    }

    catch_stop_signals();
    std::signal(SIGPIPE, SIG_IGN);

    ModemProgram program(options);
    return program.run();
}
