// The host vantor: the program over the PC model.
//
// The machine comes from the environment (machine.h); the command line is
// the program's own.  Standard output is the PC's console when it is a
// terminal, else a byte stream; keys come from the terminal in raw mode or
// from standard input's bytes.  The exit code is the program's, low 8 bits.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bios/dos_host.h"
#include "terminal/key_sources.h"
#include "devices/line.h"
#include "program/program_machine.h"
#include "lines/modem_endpoint.h"
#include "run/main_sequence.h"
#include "lines/serial_device_endpoint.h"
#include "lines/tcp_endpoint.h"
#include "terminal/terminal.h"

using namespace vantor::pc;

namespace {

// Connects the wired UART's line to what the settings name.  False with a
// message and the exit code to end with when that cannot be done.
bool wire_line(const MachineSettings& settings, std::unique_ptr<LineEndpoint>& endpoint,
               std::string& error, int& exit_code) {
    exit_code = MACHINE_SETTINGS_EXIT_CODE;
    switch (settings.line) {
    case LineKind::None:
        return true;
    case LineKind::Modem:
        endpoint = modem_endpoint_create(settings.modem_options, error);
        if (!endpoint) {
            error = "VANTOR_MODEM: " + error;
            return false;
        }
        line_attach(endpoint.get());
        return true;
    case LineKind::Serial:
    case LineKind::Tcp: {
        LineOpenFailure failure;
        if (settings.line == LineKind::Serial) {
            endpoint = serial_device_endpoint_open(settings.serial_path, failure);
        } else {
            endpoint = tcp_endpoint_connect(settings.tcp_host, settings.tcp_port, failure);
        }
        if (!endpoint) {
            error = failure.message;
            exit_code = failure.exit_code;
            return false;
        }
        line_attach(endpoint.get());
        return true;
    }
    }
    error = "VANTOR_LINE: unknown line kind";
    return false;
}

void start_console(const MachineSettings& settings) {
    dos_stdout_to_process(STDOUT_FILENO, settings.cp437);
    std::string error;
    if (isatty(STDIN_FILENO)) {
        if (!keys_from_terminal(STDIN_FILENO, error)) {
            std::fprintf(stderr, "vantor: %s; no keys will come from it\n", error.c_str());
        }
    } else {
        keys_from_stream(STDIN_FILENO);
    }
}

void stop_console() {
    keys_stop();
    terminal_detach();
}

}  // namespace

int main(int argc, char** argv) {
    // A closed output pipe is reported by the write, not by a signal that
    // would end a download half done.
    signal(SIGPIPE, SIG_IGN);

    MachineSettings settings;
    std::string error;
    if (!machine_settings_from_environment(settings, error)) {
        std::fprintf(stderr, "vantor: %s\n", error.c_str());
        return MACHINE_SETTINGS_EXIT_CODE;
    }
    program_machine_reset(settings);

    std::unique_ptr<LineEndpoint> endpoint;
    int wiring_exit_code;
    if (!wire_line(settings, endpoint, error, wiring_exit_code)) {
        std::fprintf(stderr, "vantor: %s\n", error.c_str());
        return wiring_exit_code;
    }

    start_console(settings);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ProgramOutcome outcome = dos_run_program(vantor_main, args);
    stop_console();
    line_attach(nullptr);
    return outcome.exit_code;
}
