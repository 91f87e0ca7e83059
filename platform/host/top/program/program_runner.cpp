#include "program/program_runner.h"

#include <algorithm>
#include <cstdlib>

#include "bios/pc_registers.h"
#include "devices/cpu.h"
#include "machine/machine.h"
#include "devices/pic.h"
#include "devices/ports.h"
#include "devices/uart.h"
#include "devices/vectors.h"
#include "dos/program_end.h"
#include "terminal/key_sources.h"
#include "terminal/terminal.h"

namespace vantor::pc {

namespace {

struct ProgramTimedOut {};
struct ProgramStopped {
    int exit_code;
};

// What a program may change in the machine and the host puts back when it
// stops the program.
constexpr unsigned VECTOR_COUNT = 256;

struct MachineAtStart {
    FarPointer vectors[VECTOR_COUNT];
    uint8_t pic_mask;
    struct UartRegisters {
        uint16_t base;
        uint8_t ier;
        uint8_t mcr;
    };
    std::vector<UartRegisters> uarts;
};

// The serial ports of the machine: the four standard ones and the wired one.
std::vector<Uart*> machine_uarts() {
    std::vector<Uart*> found;
    for (const ComPort& com : COM_PORTS) {
        if (Uart* uart = uart_at(com.base)) found.push_back(uart);
    }
    Uart* wired = machine_wired_uart();
    if (wired && std::find(found.begin(), found.end(), wired) == found.end()) found.push_back(wired);
    return found;
}

MachineAtStart note_machine() {
    MachineAtStart state;
    for (unsigned v = 0; v < VECTOR_COUNT; ++v) state.vectors[v] = vectors_get(static_cast<uint8_t>(v));
    // Read from the devices, not through the bus: noting the state is no
    // access of the program's.
    state.pic_mask = pic_imr();
    for (Uart* uart : machine_uarts()) state.uarts.push_back({uart->base, uart->ier, uart->mcr});
    return state;
}

// Through the ports, so that every device (and a real serial device behind
// the wired UART, whose DTR and RTS follow MCR) sees the change.
void put_machine_back(const MachineAtStart& state) {
    cpu_set_interrupt_flag(false);
    for (const auto& saved : state.uarts) {
        Uart* uart = uart_at(saved.base);
        if (uart == nullptr) continue;
        if (uart->lcr & UART_LCR_DLAB) {
            ports_out(saved.base + UART_LCR, static_cast<uint8_t>(uart->lcr & ~UART_LCR_DLAB));
        }
        ports_out(saved.base + UART_IER, saved.ier);
        ports_out(saved.base + UART_MCR, saved.mcr);
    }
    ports_out(PIC_MASK, state.pic_mask);
    for (unsigned v = 0; v < VECTOR_COUNT; ++v) vectors_set(static_cast<uint8_t>(v), state.vectors[v]);
    cpu_set_interrupt_flag(true);
}

}  // namespace

ProgramOutcome dos_run_program(ProgramEntry entry, const std::vector<std::string>& args,
                               Nanoseconds virtual_time_limit) {
    std::vector<const char*> pointers;
    for (const auto& arg : args) pointers.push_back(arg.c_str());
    pointers.push_back(nullptr);

    EventId limit = NO_EVENT;
    if (virtual_time_limit > 0 && clock_mode() == ClockMode::Virtual) {
        limit = clock_schedule(clock_now() + virtual_time_limit, [] { throw ProgramTimedOut{}; });
    }
    ProgramOutcome outcome;
    const MachineAtStart at_start = note_machine();
    dos_set_program_running(true);
    try {
        outcome.returned = entry(static_cast<uint16_t>(args.size()), pointers.data());
        dos_end_of_program_cleanup();
    } catch (const DosProgramExit& exit) {
        outcome.returned = exit.code;
        outcome.by_dos_exit = true;
    } catch (const ProgramStopped& stop) {
        dos_end_of_program_cleanup();
        put_machine_back(at_start);
        dos_set_program_running(false);
        clock_cancel(limit);
        outcome.stopped = true;
        outcome.returned = static_cast<int16_t>(stop.exit_code);
        outcome.exit_code = stop.exit_code & 0xFF;
        return outcome;
    } catch (const ProgramTimedOut&) {
        dos_end_of_program_cleanup();
        outcome.timed_out = true;
        outcome.returned = -1;
    }
    dos_set_program_running(false);
    clock_cancel(limit);
    outcome.exit_code = outcome.returned & 0xFF;
    return outcome;
}

void dos_stop_program(int exit_code) {
    if (!dos_program_running()) {
        keys_stop();
        terminal_detach();
        std::exit(exit_code & 0xFF);
    }
    throw ProgramStopped{exit_code};
}

}  // namespace vantor::pc
