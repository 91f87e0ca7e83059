// vantor-modem: the emulated modem as a program.
//
//   vantor-modem [settings] [--address A] [--port N] [--port-file F] [--once]
//   vantor-modem [settings] --pty
//   vantor-modem [settings] --tty /dev/ttyUSB0
//
// Every modem setting is an option of the same name (--rate 57600,
// --erase-time 500ms, --fault report:28@code:150000, ...), and --options
// takes the same settings as one "key=value,key=value" string.
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "modem_program.h"
#include "modem_settings.h"
#include "modem_values.h"

using namespace vantor::modem;

namespace {

void on_stop_signal(int) { modem_program_request_stop(); }

std::string option_help(const ModemOption& option) {
    ModemSettings defaults;
    std::string shown = option.show(defaults);
    std::string help(option.help);
    if (!shown.empty()) help += " (default " + shown + ")";
    return help;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vantor-modem: the emulated modem on TCP, a pseudo-terminal or a serial device.\n"
                 "It plays the modem's side of a whole firmware download and the AT commands\n"
                 "after it, with an emulated flash, a session summary and fault injection."};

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
        return app.exit(e);
    }

    ModemSettings& settings = options.settings;
    settings.log = "stderr";
    std::string error;
    if (!options_string.empty() && !modem_parse_options(options_string, settings, error)) {
        std::fprintf(stderr, "vantor-modem: --options: %s\n", error.c_str());
        return 2;
    }
    for (const ModemOption& option : modem_options()) {
        std::string name(option.name);
        if (option.repeatable) {
            for (const std::string& value : given[name]) {
                if (!modem_apply_option(settings, name, value, error)) {
                    std::fprintf(stderr, "vantor-modem: --%s\n", error.c_str());
                    return 2;
                }
            }
        } else if (app.count("--" + name)) {
            if (!modem_apply_option(settings, name, single[name], error)) {
                std::fprintf(stderr, "vantor-modem: --%s\n", error.c_str());
                return 2;
            }
        }
    }
    if (!modem_check_settings(settings, error)) {
        std::fprintf(stderr, "vantor-modem: %s\n", error.c_str());
        return 2;
    }
    if (!port_text.empty()) {
        uint64_t port = 0;
        std::string why;
        if (!modem_parse_unsigned(port_text, 0, 65535, port, why)) {
            std::fprintf(stderr, "vantor-modem: --port: %s\n", why.c_str());
            return 2;
        }
        options.port = static_cast<uint16_t>(port);
    }
    if (use_pty) options.link = ModemProgramOptions::Link::Pty;
    if (!options.tty_path.empty()) options.link = ModemProgramOptions::Link::Tty;
    if (options.link != ModemProgramOptions::Link::Tcp &&
        (app.count("--address") || app.count("--port") || app.count("--port-file"))) {
        std::fprintf(stderr, "vantor-modem: --address, --port and --port-file are for TCP only\n");
        return 2;
    }

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ModemProgram program(options);
    return program.run();
}
