// The host vantor: the program over the PC model.
//
// The machine comes from the environment (machine.h) and the host options
// (host_options.h), which are taken out of the command line first; the
// rest of the command line is the program's own.  Standard output is the
// PC's console when it is a terminal, else a byte stream; keys come from
// the terminal in raw mode or from standard input's bytes.  The exit code
// is the program's, low 8 bits, or one of the host's own (120 and up).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "terminal/host_messages.h"
#include "common/standard_descriptors.h"
#include "devices/line.h"
#include "machine/machine.h"
#include "devices/screen.h"
#include "dos/standard_output.h"
#include "devices/uart.h"
#include "program/program_machine.h"
#include "program/program_runner.h"
#include "lines/modem_endpoint.h"
#include "lines/serial_device_endpoint.h"
#include "lines/tcp_endpoint.h"
#include "program/ctrl_c_stop.h"
#include "program/firmware_figures.h"
#include "seams/firmware_in_use.h"
#include "seams/program_run.h"
#include "program/host_options.h"
#include "program/progress_feed.h"
#include "program/run_report.h"
#include "program/run_time_firmware.h"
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
    console_to_process(STDOUT_FILENO, settings.cp437);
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

int show_help() {
    std::fputs(host_help_text().c_str(), stdout);
    std::fputs("The program's own usage (DOS options; quote '/?' in a shell):\n\n", stdout);
    std::fflush(stdout);
    // The usage text exactly as the program writes it, through the model.
    MachineSettings settings;
    settings.line = LineKind::None;
    program_machine_reset(settings);
    console_to_process(STDOUT_FILENO, settings.cp437);
    dos_run_program(program_usage_main, {});
    terminal_detach();
    return 0;
}

// What the run flashes: the carried firmware, or the files that the
// firmware setting names, read and checked now, before anything is opened
// or sent.  `source` names it ("" for the carried one).  False with one
// line in `error` when a file fails a check.
bool choose_firmware(const HostCommandLine& command_line, std::string& source, std::string& error) {
    firmware_in_use_carried();
    source.clear();
    std::string label = FIRMWARE_VARIABLE;
    const char* value = std::getenv(FIRMWARE_VARIABLE);
    if (auto given = command_line.settings.find(FIRMWARE_VARIABLE); given != command_line.settings.end()) {
        value = given->second.c_str();
        label = command_line.given_as.at(FIRMWARE_VARIABLE);
    }
    if (value == nullptr) return true;
    RunTimeFirmware firmware;
    if (!run_time_firmware_read(value, label, firmware, error)) return false;
    source = firmware.loader_path + " (loader) and " + firmware.code_path + " (code), given by " + label;
    firmware_in_use_set(std::move(firmware.images));
    return true;
}

int show_version(const std::string& firmware_source) {
    std::printf("vantor %s, the host build over a model of the PC (%s, compiler %s)\n",
                VANTOR_VERSION, VANTOR_BUILD_TYPE, __VERSION__);
    if (firmware_source.empty()) {
        std::printf("carried firmware: %s\n", VANTOR_FIRMWARE_SOURCE);
    } else {
        std::printf("firmware in use: %s, in place of the carried firmware (%s)\n", firmware_source.c_str(),
                    VANTOR_FIRMWARE_SOURCE);
    }
    std::fputs(firmware_figures_text().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

RunObservation observe(int status, const StreamEndpoint* stream) {
    RunObservation run;
    run.status = status;
    run.stream = stream;
    const RunPortSettings port = run_port_settings();
    run.program_base = port.base_address;
    run.program_irq = port.irq;
    run.program_multiplier = port.multiplier;
    run.program_rate = port.bit_rate;
    if (const Uart* wired = machine_wired_uart()) {
        run.bytes_sent = wired->bytes_sent;
        run.bytes_received = wired->bytes_received;
    }
    return run;
}

// Whether the program's output has a line open where a message on
// standard error would land: the screen's cursor mid-row on a terminal,
// or standard output mid-line into the same file or pipe.  Called from
// signal handlers: it reads flags and calls fstat alone.
bool output_mid_line() {
    if (terminal_attached()) return screen.cursor_column != 0;
    if (!dos_stdout_mid_line()) return false;
    struct stat out, err;
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

// After the program's own last line, on standard output, where whoever
// reads the output or a log of it sees it: a run on the built-in modem
// ends like a real one, success message and exit code 0 included.
void say_nothing_real_was_flashed(const MachineSettings& settings, const RunObservation& run) {
    const std::string line = run_report_emulated_end(settings, run);
    if (line.empty()) return;
    std::fprintf(stdout, "vantor: %s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would go to
    // the line, which would then get the console's text or be read as keys.
    if (!vantor::common::open_closed_standard_descriptors()) return MACHINE_SETTINGS_EXIT_CODE;
    // Every way out from here puts the terminal and the line's device back,
    // with or without a terminal.
    terminal_guard_install();
    terminal_guard_set_mid_line_test(output_mid_line);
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
    // Help and version into a pipe that closes early (| head) end at once
    // and quietly, as other tools do: by the signal a shell does not report.
    if (command_line.help || command_line.version) signal(SIGPIPE, SIG_DFL);
    if (command_line.help) return show_help();
    // The feed's descriptor is checked before anything is opened: were it
    // closed, the line opened next would take its number and get the
    // reports.  From here on every end of a run is also told on the feed.
    int progress_fd;
    if (!progress_feed_fd_from_environment(progress_fd, error)) {
        std::fprintf(stderr, "vantor: %s\n", error.c_str());
        return MACHINE_SETTINGS_EXIT_CODE;
    }
    auto fail = [&](const std::string& message, int exit_code) {
        std::fprintf(stderr, "vantor: %s\n", message.c_str());
        progress_feed_end(progress_fd, exit_code, message, "");
        return exit_code;
    };
    std::string firmware_source;
    if (!choose_firmware(command_line, firmware_source, error)) return fail(error, MACHINE_SETTINGS_EXIT_CODE);
    if (command_line.version) return show_version(firmware_source);
    if (command_line.program_args.size() > MOST_ARGUMENTS) {
        return fail(std::to_string(command_line.program_args.size()) +
                        " arguments are more than the program takes (at most " + std::to_string(MOST_ARGUMENTS) +
                        ")",
                    MACHINE_SETTINGS_EXIT_CODE);
    }

    const std::vector<std::string> unknown_settings = host_environment_errors(environment_entries());
    for (size_t i = 0; i + 1 < unknown_settings.size(); ++i) {
        std::fprintf(stderr, "vantor: %s\n", unknown_settings[i].c_str());
    }
    if (!unknown_settings.empty()) return fail(unknown_settings.back(), MACHINE_SETTINGS_EXIT_CODE);
    MachineSettings settings;
    if (!read_settings(command_line, settings, error)) return fail(error, MACHINE_SETTINGS_EXIT_CODE);
    program_machine_reset(settings);

    std::unique_ptr<LineEndpoint> endpoint;
    StreamEndpoint* stream = nullptr;
    int wiring_exit_code;
    const auto modem_label = command_line.given_as.count("VANTOR_MODEM") ? "--modem" : "VANTOR_MODEM";
    if (!wire_line(settings, modem_label, endpoint, stream, error, wiring_exit_code)) {
        return fail(name_settings_as_given(error, command_line), wiring_exit_code);
    }
    // A serial device says what it is (wire_line made it one).
    const auto* device = settings.line == LineKind::Serial ? static_cast<const SerialDeviceEndpoint*>(stream) : nullptr;
    std::string start_line = run_report_line(settings, device ? device->kind() : std::string());
    if (!firmware_source.empty()) start_line += "; flashing " + firmware_source + ": " + firmware_figures_line();
    std::fprintf(stderr, "vantor: %s\n", start_line.c_str());
    if (device && !device->latency_hint().empty())
        std::fprintf(stderr, "vantor: hint: %s\n", device->latency_hint().c_str());

    // Ctrl-C follows its rule from before the feed's first report: whoever
    // reads the feed may pass a Ctrl-C on the moment it sees the run begin.
    ctrl_c_install();
    std::unique_ptr<LineEndpoint> progress_tap;
    if (progress_fd >= 0) {
        progress_feed_firmware(progress_fd, firmware_source.empty() ? VANTOR_FIRMWARE_SOURCE : firmware_source,
                               firmware_figures_in_use());
        progress_tap = progress_feed_start(progress_fd, endpoint.get());
        line_attach(progress_tap.get());
    }

    start_console(settings);
    const ProgramOutcome outcome = dos_run_program(program_main, command_line.program_args);
    console_put_back();
    const RunObservation run = observe(outcome.returned, stream);
    if (ctrl_c_stopped()) {
        line_attach(nullptr);
        progress_tap.reset();
        endpoint.reset();
        host_message(ctrl_c_stop_message());
        progress_feed_end(progress_fd, outcome.exit_code, ctrl_c_stop_message(), "");
        say_nothing_real_was_flashed(settings, run);
        return outcome.exit_code;
    }
    std::string hint = name_settings_as_given(run_report_hint(settings, run), command_line);
    if (run_status_unknown_option(run_status())) {
        const std::string argument = run_unknown_argument(command_line.program_args);
        if (!argument.empty()) hint = unknown_parameter_hint(argument);
    }
    if (!hint.empty()) host_message(hint);
    line_attach(nullptr);
    progress_tap.reset();
    progress_feed_end(progress_fd, outcome.exit_code, progress_feed_status_message(run_status()), hint);
    say_nothing_real_was_flashed(settings, run);
    return outcome.exit_code;
}
