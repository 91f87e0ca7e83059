#include "scenario.h"

#include <cstdio>

#include "dosbox_harness.h"

namespace pcs {

namespace {

using namespace std::chrono_literals;

// The settings each back end gives the modem besides the rate and the
// scenario's own, and why.
std::vector<std::string> modem_margins(Backend backend) {
    switch (backend) {
        case Backend::dosbox:
            return {
                // DOSBox keeps its emulated time in step with the host clock
                // only roughly: on a busy host it falls behind and then
                // catches up, and the bytes the program sent meanwhile reach
                // the socket as one burst of up to several hundred, all sent
                // before the program could have seen an XOFF.  The modem's
                // own buffer (512 bytes, XOFF at 24) leaves room for 488
                // bytes after the mark, 42 ms at 115200 bit/s; under a loaded
                // ctest -j8 a burst overran it and the modem reported a bad
                // line checksum.  So the modem keeps its XOFF and XON marks,
                // and the program is paced hundreds of times per image, but
                // its buffer is deep enough (8168 bytes above the mark, 0.7 s
                // of line time) for any lag that leaves the rest of the run
                // working.
                "--buffer", "8192",
                // The program drains the line for 2 ticks (up to 110 ms of
                // emulated time) after the speed probe and takes the first
                // byte after that as the echo.  When the PC runs late those
                // 110 ms take longer on the wall clock, and the modem's
                // default 150 ms could land the echo in the drain; the
                // program waits up to its whole handshake budget for it, so
                // a later echo costs nothing.
                "--echo-delay", "400ms",
            };
        case Backend::qemu:
            return {
                // QEMU's UART hands each byte to the TCP link as soon as the
                // program writes it and reports THR empty at once: the
                // program sends at the speed of its interrupt handler, two to
                // three times the line rate, and the modem's XOFF reaches it
                // only when QEMU's I/O thread gets to it.  With the modem's
                // own 512-byte buffer the first XOFF of the loader was
                // overrun by 143 bytes, and with 8192 one whole download
                // filled the buffer to its last byte.  So the modem keeps its
                // XOFF and XON marks, and the program is still paced
                // thousands of times per image, but its buffer is deep enough
                // (32744 bytes above the mark, about a second of that pace)
                // for the lag of a loaded machine.
                "--buffer", "32768",
                // As for DOSBox: the drain after the speed probe is in
                // emulated time, which a loaded host stretches.
                "--echo-delay", "400ms",
            };
        case Backend::bochs:
            return {
                // Bochs's UART paces its bytes by the bit rate in emulated
                // time, but its clock holds emulated time to the host's only
                // to the whole second: the PC runs ahead and then waits, so
                // the line's bytes come in bunches of up to a second's worth
                // at several times the line rate, and the modem's XOFF is
                // read by the PC only when Bochs next looks at its pty.  The
                // same deep buffer as for QEMU, for the same reason.
                "--buffer", "32768",
                "--echo-delay", "400ms",
            };
    }
    return {};
}

// ---- DOSBox: its own DOS, and PICPROBE.EXE around the program ----

// DOSBox numbers its COM2 IRQ as the PC/XT did: bus IRQ 9 is its irq:2.
int dosbox_irq(const IsaUart& uart) { return uart.irq == 9 ? 2 : uart.irq; }

std::string dosbox_cannot_show(const Scenario& s) {
    if (s.modem_uart.base != 0x2F8 || (s.modem_uart.irq != 3 && s.modem_uart.irq != 9)) {
        return "the scenario's modem UART is not COM2 on IRQ 3 or 2, the only ones DOSBox's tier joins to the modem";
    }
    if (s.resident) return "DOSBox has no stand to play a second device's driver";
    if (s.spurious_irq7) return "DOSBox has no stand to raise a spurious IRQ 7";
    if (s.critical_error) return "DOSBox's DOS meets no critical error on its mounted directory";
    const StandStartState& st = s.start;
    const bool only_irq9 = st.master_mask_set == 0 && st.master_mask_clear == 0 &&
                           ((st.slave_mask_set | st.slave_mask_clear) & ~0x02) == 0 && st.uart_lcr_set == 0 &&
                           st.uart_mcr_set == 0 && st.uart_mcr_clear == 0 && st.uart_ier_write == 0;
    if (!only_irq9) return "DOSBox has no stand to set the start state up; PICPROBE sets only IRQ 9's mask";
    return {};
}

// "21=B8 A1=8E" as PICPROBE writes it: the masks' differences.
std::vector<std::string> mask_differences(const std::string& before, const std::string& after) {
    std::vector<std::string> found;
    if (before.size() < 11 || after.size() < 11) {
        found.push_back("PICPROBE's reading is missing: before '" + before + "', after '" + after + "'");
        return found;
    }
    const char* names[] = {"master 8259 mask", "slave 8259 mask"};
    const size_t at[] = {3, 9};
    for (int i = 0; i < 2; ++i) {
        const std::string b = before.substr(at[i], 2);
        const std::string a = after.substr(at[i], 2);
        if (a != b) found.push_back(std::string(names[i]) + " " + b + " before, " + a + " after");
    }
    return found;
}

std::filesystem::path program_of(const Scenario& s) {
    return s.program.empty() ? std::filesystem::path(VANTOR_EXE) : s.program;
}

void run_on_dosbox(const Scenario& s, ScenarioResult& result, int port) {
    dosbox::DosRun run;
    run.program = program_of(s);
    run.arguments = s.arguments;
    run.files = s.files;
    run.standard_input = s.standard_input;
    run.com2_tcp_port = port;
    run.com2_tx_delay_ms = s.dosbox_tx_delay_ms;
    run.time_limit = s.time_limit;
    if (s.modem_uart.irq != 3) run.com2_irq = dosbox_irq(s.modem_uart);
    // The masks as the program finds them and as it leaves them.
    const char* set_up = (s.start.slave_mask_set & 0x02)     ? "MASK9"
                         : (s.start.slave_mask_clear & 0x02) ? "OPEN9"
                                                             : "READ";
    run.helpers = {PICPROBE_EXE};
    run.before_commands = {std::string("PICPROBE ") + set_up + " > BEFORE.TXT"};
    run.after_commands = {"PICPROBE READ > AFTER.TXT"};
    run.collect = {"BEFORE.TXT", "AFTER.TXT"};
    const dosbox::DosResult r = dosbox::dosbox_run(run);
    result.finished = r.finished && r.collected.size() == 2;
    result.return_code = r.errorlevel;
    result.output = r.output;
    std::string before, after;
    for (const DosFile& f : r.collected) (f.name == "BEFORE.TXT" ? before : after) = f.contents;
    if (r.finished) result.differences = mask_differences(before, after);
    result.account = dosbox::describe(r) + "\nPICPROBE before: " + before + "PICPROBE after: " + after;
}

// ---- QEMU and Bochs: the stand ----

StandRun stand_run_of(Backend backend, const Scenario& s) {
    StandRun run;
    run.machine = backend == Backend::bochs ? StandMachine::bochs : StandMachine::qemu;
    run.program = program_of(s);
    run.arguments = s.arguments;
    run.files = s.files;
    run.standard_input = s.standard_input;
    run.modem_uart = s.modem_uart;
    run.resident = s.resident;
    run.start = s.start;
    run.spurious_irq7 = s.spurious_irq7;
    run.critical_error = s.critical_error;
    run.time_limit = s.time_limit;
    return run;
}

void run_on_stand(StandRun run, ScenarioResult& result, const support::ModemProcess& modem) {
    if (run.machine == StandMachine::bochs) {
        run.modem_pty = modem.pty();
    } else {
        run.modem_tcp_port = modem.port();
    }
    const StandResult r = stand_run(run);
    result.finished = r.finished;
    result.return_code = r.return_code;
    result.output = r.output;
    result.differences = r.differences;
    result.notes = r.notes;
    result.unsupported_calls = r.unsupported_calls;
    result.account = describe(r);
    if (result.problem.empty() && !r.problem.empty()) result.account = "problem: " + r.problem + "\n" + result.account;
}

}  // namespace

const char* backend_name(Backend backend) {
    switch (backend) {
        case Backend::dosbox: return "dosbox";
        case Backend::qemu: return "qemu";
        case Backend::bochs: return "bochs";
    }
    return "?";
}

std::optional<Backend> backend_named(const std::string& name) {
    for (Backend b : {Backend::dosbox, Backend::qemu, Backend::bochs}) {
        if (name == backend_name(b)) return b;
    }
    return std::nullopt;
}

std::optional<Backend> backend_argument(int argc, char** argv, Backend otherwise) {
    const std::string flag = "--backend=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(flag, 0) != 0) continue;
        const std::optional<Backend> named = backend_named(argument.substr(flag.size()));
        if (!named) {
            std::fprintf(stderr, "unknown back end: %s (dosbox, qemu or bochs)\n", argument.c_str());
            return std::nullopt;
        }
        otherwise = *named;
    }
    return otherwise;
}

std::string backend_cannot_show(Backend backend, const Scenario& scenario) {
    if (backend == Backend::dosbox) return dosbox_cannot_show(scenario);
    return stand_machine_cannot(backend == Backend::bochs ? StandMachine::bochs : StandMachine::qemu,
                                stand_run_of(backend, scenario));
}

ScenarioResult run_scenario(Backend backend, const Scenario& scenario) {
    ScenarioResult result;
    const std::vector<std::string> settings = support::modem_session_settings(
        scenario.rate, scenario.emulator_margins ? modem_margins(backend) : std::vector<std::string>{},
        scenario.modem);
    const support::ModemLink link = backend == Backend::bochs ? support::ModemLink::pty : support::ModemLink::tcp;
    const char* emulator = backend == Backend::dosbox ? "DOSBox" : backend == Backend::qemu ? "QEMU" : "Bochs";
    support::serve_one_session(result, settings, link, emulator, [&](const support::ModemProcess& modem) {
        if (backend == Backend::dosbox) {
            run_on_dosbox(scenario, result, modem.port());
        } else {
            run_on_stand(stand_run_of(backend, scenario), result, modem);
        }
    });
    return result;
}

}  // namespace pcs
