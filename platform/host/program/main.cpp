// The host vantor: the program over the PC model.
//
// The machine comes from the environment (machine.h) and the host options
// (host_options.h), which are taken out of the command line first; the
// rest of the command line is the program's own.  Standard output is the
// PC's console when it is a terminal, else a byte stream; keys come from
// the terminal in raw mode or from standard input's bytes.  The exit code
// is the program's, low 8 bits, or one of the host's own (120 and up).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/link_settings.h"
#include "base/status.h"
#include "bios/dos_host.h"
#include "bios/host_messages.h"
#include "common/standard_descriptors.h"
#include "devices/line.h"
#include "devices/machine.h"
#include "devices/uart.h"
#include "program/program_machine.h"
#include "lines/modem_endpoint.h"
#include "lines/serial_device_endpoint.h"
#include "lines/tcp_endpoint.h"
#include "program/ctrl_c_stop.h"
#include "program/firmware_figures.h"
#include "program/host_options.h"
#include "program/progress_feed.h"
#include "program/run_report.h"
#include "run/main_sequence.h"
#include "terminal/key_sources.h"
#include "terminal/terminal.h"
#include "terminal/terminal_guard.h"

extern char** environ;
using namespace vantor::pc;

namespace {

#ifndef VANTOR_VERSION
#define VANTOR_VERSION "unknown"
#endif
#ifndef VANTOR_BUILD_TYPE
#define VANTOR_BUILD_TYPE "unknown"
#endif
#ifndef VANTOR_FIRMWARE_SOURCE
#define VANTOR_FIRMWARE_SOURCE "unknown"
#endif

// Connects the wired UART's line to what the settings name.  False with a
// message and the exit code to end with when that cannot be done.
bool wire_line(const MachineSettings& settings, const std::string& modem_label,
               std::unique_ptr<LineEndpoint>& endpoint, StreamEndpoint*& stream,
               std::string& error, int& exit_code) {
    exit_code = MACHINE_SETTINGS_EXIT_CODE;
    stream = nullptr;
    switch (settings.line) {
    case LineKind::None:
        return true;
    case LineKind::Modem:
        endpoint = modem_endpoint_create(settings.modem_options, error);
        if (!endpoint) {
            error = modem_label + ": " + error;
            return false;
        }
        line_attach(endpoint.get());
        return true;
    case LineKind::Serial:
    case LineKind::Tcp: {
        LineOpenFailure failure;
        std::unique_ptr<StreamEndpoint> opened;
        if (settings.line == LineKind::Serial) {
            opened = serial_device_endpoint_open(settings.serial_path, failure);
        } else {
            opened = tcp_endpoint_connect(settings.tcp_host, settings.tcp_port, failure);
        }
        if (!opened) {
            error = failure.message;
            exit_code = failure.exit_code;
            return false;
        }
        stream = opened.get();
        endpoint = std::move(opened);
        line_attach(endpoint.get());
        return true;
    }
    }
    error = "unknown line kind";
    return false;
}

void start_console(const MachineSettings& settings) {
    dos_stdout_to_process(STDOUT_FILENO, settings.cp437);
    std::string error;
    if (isatty(STDIN_FILENO)) {
        if (!keys_from_terminal(STDIN_FILENO, error)) {
            host_message(error + "; no keys will come from it");
        }
    } else {
        keys_from_stream(STDIN_FILENO);
    }
}

// The program takes its argument count as 16 bits, as DOS hands it over.
constexpr size_t MOST_ARGUMENTS = 65535;

void stop_console() {
    keys_stop();
    terminal_detach();
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.push_back(*entry);
    return entries;
}

// The settings: the host options over the environment.
bool read_settings(const HostCommandLine& command_line, MachineSettings& settings, std::string& error) {
    auto lookup = [&](const char* name) -> const char* {
        auto given = command_line.settings.find(name);
        if (given != command_line.settings.end()) return given->second.c_str();
        return std::getenv(name);
    };
    auto label = [&](const char* name) {
        auto given = command_line.given_as.find(name);
        return given != command_line.given_as.end() ? given->second : std::string(name);
    };
    return machine_settings_parse(lookup, settings, error, label);
}

int16_t usage_entry(uint16_t, const char* const*) {
    print_usage();
    return 0;
}

int show_help() {
    std::fputs(host_help_text().c_str(), stdout);
    std::fputs("The program's own usage (DOS options; quote '/?' in a shell):\n\n", stdout);
    std::fflush(stdout);
    // The usage text exactly as the program writes it, through the model.
    MachineSettings settings;
    settings.line = LineKind::None;
    program_machine_reset(settings);
    dos_stdout_to_process(STDOUT_FILENO, settings.cp437);
    dos_run_program(usage_entry, {});
    terminal_detach();
    return 0;
}

int show_version() {
    std::printf("vantor %s, the host build over a model of the PC (%s, compiler %s)\n",
                VANTOR_VERSION, VANTOR_BUILD_TYPE, __VERSION__);
    std::printf("carried firmware: %s\n", VANTOR_FIRMWARE_SOURCE);
    std::fputs(firmware_figures_text().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

RunObservation observe(int status, const StreamEndpoint* stream) {
    RunObservation run;
    run.status = status;
    run.stream = stream;
    run.program_base = link_settings.base_address;
    run.program_irq = link_settings.irq;
    run.program_multiplier = link_settings.multiplier;
    run.program_rate = static_cast<uint32_t>(link_settings.rate_hundreds) * 100;
    if (const Uart* wired = machine_wired_uart()) {
        run.bytes_sent = wired->bytes_sent;
        run.bytes_received = wired->bytes_received;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would go to
    // the line, which would then get the console's text or be read as keys.
    if (!vantor::common::open_closed_standard_descriptors()) return MACHINE_SETTINGS_EXIT_CODE;
    // Every way out from here puts the terminal and the line's device back,
    // with or without a terminal.
    terminal_guard_install();
    // A closed output pipe is reported by the write, not by a signal that
    // would end a download half done.
    signal(SIGPIPE, SIG_IGN);

    HostCommandLine command_line;
    std::string error;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!host_command_line_parse(args, command_line, error)) {
        std::fprintf(stderr, "vantor: %s\n", error.c_str());
        return MACHINE_SETTINGS_EXIT_CODE;
    }
    if (command_line.help) return show_help();
    if (command_line.version) return show_version();
    if (command_line.program_args.size() > MOST_ARGUMENTS) {
        std::fprintf(stderr, "vantor: %zu arguments are more than the program takes (at most %zu)\n",
                     command_line.program_args.size(), MOST_ARGUMENTS);
        return MACHINE_SETTINGS_EXIT_CODE;
    }

    for (const std::string& warning : host_environment_warnings(environment_entries())) {
        std::fprintf(stderr, "vantor: %s\n", warning.c_str());
    }
    MachineSettings settings;
    if (!read_settings(command_line, settings, error)) {
        std::fprintf(stderr, "vantor: %s\n", error.c_str());
        return MACHINE_SETTINGS_EXIT_CODE;
    }
    program_machine_reset(settings);

    std::unique_ptr<LineEndpoint> endpoint;
    StreamEndpoint* stream = nullptr;
    int wiring_exit_code;
    const auto modem_label = command_line.given_as.count("VANTOR_MODEM") ? "--modem" : "VANTOR_MODEM";
    if (!wire_line(settings, modem_label, endpoint, stream, error, wiring_exit_code)) {
        std::fprintf(stderr, "vantor: %s\n", error.c_str());
        return wiring_exit_code;
    }
    if (settings.line == LineKind::Serial) {
        // wire_line made it so.
        const auto* device = static_cast<const SerialDeviceEndpoint*>(stream);
        std::fprintf(stderr, "vantor: %s\n", run_report_line(settings, device->kind()).c_str());
        if (!device->latency_hint().empty())
            std::fprintf(stderr, "vantor: hint: %s\n", device->latency_hint().c_str());
    } else {
        std::fprintf(stderr, "vantor: %s\n", run_report_line(settings).c_str());
    }

    int progress_fd;
    if (!progress_feed_fd_from_environment(progress_fd, error)) {
        std::fprintf(stderr, "vantor: %s\n", error.c_str());
        return MACHINE_SETTINGS_EXIT_CODE;
    }
    std::unique_ptr<LineEndpoint> progress_tap;
    if (progress_fd >= 0) {
        progress_tap = progress_feed_start(progress_fd, endpoint.get());
        line_attach(progress_tap.get());
    }

    start_console(settings);
    ctrl_c_install();
    const ProgramOutcome outcome = dos_run_program(vantor_main, command_line.program_args);
    stop_console();
    if (ctrl_c_stopped()) {
        line_attach(nullptr);
        endpoint.reset();
        host_message(ctrl_c_stop_message());
        return outcome.exit_code;
    }
    const std::string hint = run_report_hint(settings, observe(outcome.returned, stream));
    if (!hint.empty()) host_message(hint);
    line_attach(nullptr);
    return outcome.exit_code;
}
