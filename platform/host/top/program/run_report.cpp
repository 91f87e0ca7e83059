#include "program/run_report.h"

#include <cstdio>

#include "devices/uart.h"
#include "lines/stream_endpoint.h"
#include "seams/program_run.h"

namespace vantor::pc {

namespace {

std::string hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string port_name(uint16_t base, uint8_t irq) {
    for (unsigned n = 1; n <= 4; ++n) {
        if (COM_PORTS[n - 1].base == base && COM_PORTS[n - 1].irq == irq) {
            return "COM" + std::to_string(n) + " (base " + hex(base) + ", IRQ " + std::to_string(irq) + ")";
        }
    }
    return "the port at base " + hex(base) + ", IRQ " + std::to_string(irq);
}

std::string wired_port(const MachineSettings& s) {
    std::string name = port_name(s.uart_base, s.uart_irq);
    if (s.uart_clock_multiplier != 1) name += " with a x" + std::to_string(s.uart_clock_multiplier) + " clock";
    return name;
}

// The DOS options that choose the wired port.
std::string options_for(const MachineSettings& s) {
    for (unsigned n = 1; n <= 4; ++n) {
        if (COM_PORTS[n - 1].base == s.uart_base && COM_PORTS[n - 1].irq == s.uart_irq) {
            return "/C=" + std::to_string(n);
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "/A=%X /I=%u", s.uart_base, s.uart_irq);
    return text;
}

std::string line_name(const MachineSettings& s) {
    switch (s.line) {
    case LineKind::Modem: return "the built-in emulated modem";
    case LineKind::None: return "nothing";
    case LineKind::Serial: return "serial device " + s.serial_path;
    case LineKind::Tcp: return "TCP peer " + s.tcp_host + ":" + std::to_string(s.tcp_port);
    }
    return "?";
}

}  // namespace

std::string run_report_line(const MachineSettings& s, const std::string& device_kind) {
    std::string line = wired_port(s) + " is wired to " + line_name(s);
    if (s.line == LineKind::Serial && !device_kind.empty()) line += ", " + device_kind;
    switch (s.line) {
    case LineKind::Modem:
        line += "; nothing real is flashed (--line=serial:/dev/PATH for a real modem)";
        break;
    case LineKind::None:
        line += " (--line=none): no modem will answer";
        break;
    case LineKind::Serial:
    case LineKind::Tcp:
        break;
    }
    return line;
}

std::string run_report_emulated_end(const MachineSettings& s, const RunObservation& run) {
    // Only a run that talked to the modem: /? and a bad option never did.
    if (s.line != LineKind::Modem || run.bytes_sent == 0) return "";
    return "this was a rehearsal on the built-in emulated modem: nothing real was flashed "
           "(--line=serial:/dev/PATH for a real modem)";
}

std::string run_report_hint(const MachineSettings& s, const RunObservation& run) {
    // The two failures whose cause the program cannot see.
    if (!run_status_no_answer(run.status)) return "";

    if (s.line == LineKind::None) {
        return "hint: nothing is attached to the serial port (VANTOR_LINE=none); "
               "name the modem's line with --line=";
    }
    if (run.program_base != s.uart_base || run.program_irq != s.uart_irq) {
        return "hint: the program drove " + port_name(run.program_base, run.program_irq) +
               ", but the line is wired to " + port_name(s.uart_base, s.uart_irq) + "; give " +
               options_for(s) + " or wire the port it uses with --uart=";
    }
    if (run.program_multiplier != s.uart_clock_multiplier) {
        return "hint: the port's clock multiplier is " + std::to_string(s.uart_clock_multiplier) +
               " (VANTOR_UART_CLOCK) but the program was given /M=" +
               std::to_string(run.program_multiplier) + "; the two must match";
    }
    if (run.stream != nullptr && run.stream->link_lost()) {
        // A peer that ends the connection with words of its own (a modem
        // busy with another session) says better what happened.
        const std::string words = run.stream->last_words();
        if (!words.empty()) {
            return "hint: the " + run.stream->description() + " ended the connection with the words \"" + words +
                   "\"; run the download again once it is free";
        }
        return "hint: the " + run.stream->description() +
               " went away during the run; check the cable or the peer and run the download again";
    }
    if (run.bytes_received == 0 && run.bytes_sent > 0 && run.stream != nullptr) {
        return "hint: nothing at all came back from the " + run.stream->description() + " at " +
               std::to_string(run.program_rate) +
               " bit/s; a modem flashed a moment ago restarts for a few seconds and hears nothing "
               "meanwhile: wait and run again; otherwise check that the modem is powered and cabled to "
               "it, or try another rate with /B=";
    }
    if (run.bytes_received == 0 && run.bytes_sent > 0 && s.line == LineKind::Modem &&
        !s.modem_options.empty()) {
        return "hint: the built-in modem sent nothing back at " + std::to_string(run.program_rate) +
               " bit/s; check its settings (VANTOR_MODEM): " + s.modem_options;
    }
    return "";
}

}  // namespace vantor::pc
