// Every DOS and BIOS service of src/base/dos_services.h over the PC model.
#include "dos/dos_host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>
#include <vector>

#include "base/dos_services.h"
#include "serial/hw.h"

#include "bios/bios.h"
#include "bios/bios_keyboard.h"
#include "devices/cp437.h"
#include "devices/cpu.h"
#include "terminal/key_sources.h"
#include "devices/screen.h"
#include "terminal/terminal.h"
#include "devices/timer.h"
#include "bios/text_files.h"
#include "devices/vectors.h"
#include "devices/pic.h"
#include "devices/ports.h"
#include "devices/uart.h"

namespace vantor::pc {

namespace {

constexpr uint8_t CTRL_BREAK_VECTOR_NUMBER = 0x1B;
constexpr uint8_t BREAK_HANDLER_VECTOR = 0x23;
constexpr FarPointer DOS_CTRL_BREAK_ENTRY = far_address(DOS_SEGMENT, 0x0200);   // INT 1Bh
constexpr FarPointer DOS_BREAK_HANDLER_ENTRY = far_address(DOS_SEGMENT, 0x0240);// INT 23h
constexpr FarPointer PROGRAM_BREAK_ENTRY = far_address(PROGRAM_SEGMENT, 0x01C0);
constexpr uint8_t CRITICAL_ERROR_VECTOR_NUMBER = 0x24;
constexpr FarPointer DOS_CRITICAL_ERROR_ENTRY = far_address(DOS_SEGMENT, 0x0280);  // INT 24h

constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t TAB = 0x09;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t TAB_STOP = 8;
constexpr uint8_t EXTENDED_CHARACTER = 0xE0;

enum class StdoutKind { Process, Capture };

struct Stdout {
    StdoutKind kind = StdoutKind::Process;
    int fd = STDOUT_FILENO;
    bool console = false;          // the bytes go onto the model screen
    Cp437Output form = Cp437Output::Utf8;
    std::string captured;
    bool broken = false;           // the process's output has gone away
    bool mid_line = false;         // the last byte ended no line
};

struct Dos {
    Stdout out;
    bool break_checking = false;
    DosBreakHandler handler = nullptr;
    bool break_signalled = false;  // set by DOS's INT 1Bh handler
    bool in_break_dispatch = false;
    bool break_continue = false;   // the INT 23h handler's answer
    unsigned break_dispatches = 0;
    std::optional<uint8_t> pending_scan;  // second half of an extended key

    // Start-up screen state noted by bios_screen_startup.
    bool startup_noted = false;
    uint8_t startup_attribute = SCREEN_DEFAULT_ATTRIBUTE;
    uint8_t startup_cursor_start = SCREEN_CURSOR_START;
    uint8_t startup_cursor_end = SCREEN_CURSOR_END;

    bool program_running = false;
    DosSafePointAction safe_point_action = nullptr;

    // The drive of the current directory: while not ready, opening a file
    // is a critical error.
    bool drive_not_ready = false;
    unsigned critical_errors = 0;
    uint8_t critical_error_answer = DOS_CRITICAL_FAIL;
};

Dos dos;

// How the program ended, carried from dos_exit to the runner.
struct ProgramExit {
    int16_t code;
};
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

constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr uint16_t UART_IER_OFFSET = 1;
constexpr uint16_t UART_LCR_OFFSET = 3;
constexpr uint16_t UART_MCR_OFFSET = 4;
constexpr uint8_t UART_LCR_DLAB = 0x80;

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
            ports_out(saved.base + UART_LCR_OFFSET, static_cast<uint8_t>(uart->lcr & ~UART_LCR_DLAB));
        }
        ports_out(saved.base + UART_IER_OFFSET, saved.ier);
        ports_out(saved.base + UART_MCR_OFFSET, saved.mcr);
    }
    ports_out(PIC_MASK_PORT, state.pic_mask);
    for (unsigned v = 0; v < VECTOR_COUNT; ++v) vectors_set(static_cast<uint8_t>(v), state.vectors[v]);
    cpu_set_interrupt_flag(true);
}

// Entering a DOS or BIOS service: interrupts are enabled while it runs
// (INT 21h and INT 10h do so), and the caller's flag is back afterwards.
class ServiceCall {
public:
    ServiceCall() : caller_flag_(cpu_interrupt_flag()) {
        if (!caller_flag_) {
            cpu_set_interrupt_flag(true);
            cpu_deliver_interrupts();
        }
    }
    ~ServiceCall() { cpu_set_interrupt_flag(caller_flag_); }
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

private:
    bool caller_flag_;
};

// ---- output ----

void write_process(std::string_view bytes) {
    if (dos.out.broken) return;
    while (!bytes.empty()) {
        ssize_t written = write(dos.out.fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        // A closed pipe or full disk: the rest of the output has nowhere
        // to go.  Say so once and let the run carry on.
        dos.out.broken = true;
        std::fprintf(stderr, "vantor: standard output failed (%s); further output is lost\n",
                     written < 0 ? std::strerror(errno) : "nothing written");
        return;
    }
}

// One byte onto the console screen through the BIOS teletype.
void console_teletype(uint8_t byte) {
    const uint8_t column = screen.cursor_column;
    const uint8_t row = screen.cursor_row;
    const TeletypeStep step = screen_teletype(byte);
    terminal_after_teletype(byte, column, row, step);
}

// Standard output on the console.  It is a text stream: the program ends
// its lines with a newline (LF), which the PC's console spells CR LF, as
// the DOS build writes it.  A tab becomes blanks to the next tab stop, as
// DOS's console device expands it.
void console_byte(uint8_t byte) {
    if (byte == LF) {
        console_teletype(CR);
        console_teletype(LF);
        return;
    }
    if (byte != TAB) {
        console_teletype(byte);
        return;
    }
    do {
        console_teletype(' ');
    } while (screen.cursor_column % TAB_STOP != 0);
}

void console_text(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) console_byte(static_cast<uint8_t>(*p));
}

void output_byte(uint8_t byte) {
    if (dos.out.kind == StdoutKind::Capture) {
        dos.out.captured += static_cast<char>(byte);
        if (dos.out.console) console_byte(byte);
        return;
    }
    if (dos.out.console) {
        console_byte(byte);
        return;
    }
    dos.out.mid_line = byte != LF;
    if (dos.out.form == Cp437Output::Raw) {
        const char c = static_cast<char>(byte);
        write_process(std::string_view(&c, 1));
        return;
    }
    std::string encoded;
    cp437_append_stream(encoded, byte);
    write_process(encoded);
}

// ---- ending the program ----

// What DOS does when a program ends, before control leaves it.
void end_of_program_cleanup() {
    for (int16_t handle = TEXT_FIRST_HANDLE;
         handle < TEXT_FIRST_HANDLE + static_cast<int16_t>(TEXT_MAX_OPEN); ++handle) {
        text_file_close(handle);
    }
    vectors_set(BREAK_HANDLER_VECTOR, DOS_BREAK_HANDLER_ENTRY);
    // DOS takes INT 24h back from the program's PSP as well.
    vectors_set(CRITICAL_ERROR_VECTOR_NUMBER, DOS_CRITICAL_ERROR_ENTRY);
    dos.pending_scan.reset();
    dos.in_break_dispatch = false;
}

[[noreturn]] void end_program(int16_t code) {
    end_of_program_cleanup();
    if (dos.program_running) throw ProgramExit{code};
    // Outside the runner (a program calling dos_exit on its own): leave
    // the terminal as it was found and end the process.
    keys_stop();
    terminal_detach();
    std::fflush(stdout);
    std::exit(code & 0xFF);
}

// ---- Ctrl-C and Ctrl-Break ----

// DOS's response to Ctrl-C or Ctrl-Break in a console call.
void dispatch_break() {
    ++dos.break_dispatches;
    dos.in_break_dispatch = true;
    // "^C" and a new line go to the console, not into a redirected output.
    console_text("^C\r\n");
    dos.break_continue = false;
    cpu_software_interrupt(BREAK_HANDLER_VECTOR);
    dos.in_break_dispatch = false;
    if (!dos.break_continue) end_program(0);
}

// The check a console call makes; true when INT 23h ran (the call starts
// over).
bool check_break() {
    if (dos.in_break_dispatch) return false;
    if (dos.break_signalled) {
        dos.break_signalled = false;
        std::optional<uint16_t> key = bios_keyboard_peek();
        if (key && *key == 0x0000) bios_keyboard_take();
        dispatch_break();
        return true;
    }
    std::optional<uint16_t> key = bios_keyboard_peek();
    if (key && (*key & 0xFF) == CTRL_C) {
        bios_keyboard_take();
        dispatch_break();
        return true;
    }
    return false;
}

// Waits for the keyboard to do something: the machine's time runs on, or,
// when only the user can bring the next key, the host waits for input.
void wait_for_key_activity() {
    if (keys_waiting_on_input() && clock_mode() == ClockMode::Virtual) {
        clock_poll_fds(-1);
        cpu_deliver_interrupts();
        dos_safe_point();
        return;
    }
    hw_relax();
}

// ---- critical errors ----

// COMMAND.COM's INT 24h: puts the question on the console and waits for
// the user's key.  With the keyboard locked no key comes, and DOS waits
// for ever.
void dos_default_critical_error_handler() {
    console_text("\r\nNot ready reading drive C\r\nAbort, Retry, Fail?");
    for (;;) {
        if (std::optional<uint16_t> key = bios_keyboard_take()) {
            const uint8_t c = static_cast<uint8_t>(*key & 0xDF);  // upper case
            console_text("\r\n");
            if (c == 'A') dos.critical_error_answer = DOS_CRITICAL_ABORT;
            if (c == 'R') dos.critical_error_answer = DOS_CRITICAL_RETRY;
            if (c == 'F') dos.critical_error_answer = DOS_CRITICAL_FAIL;
            if (c == 'A' || c == 'R' || c == 'F') return;
            console_text("Abort, Retry, Fail?");
            continue;
        }
        wait_for_key_activity();
    }
}

// DOS meets a drive that is not ready: INT 24h decides.  Returns true when
// the call is to be tried again; false when it fails.  Abort ends the
// program as DOS does, whatever it left hooked.
bool critical_error() {
    ++dos.critical_errors;
    dos.critical_error_answer = DOS_CRITICAL_FAIL;
    cpu_software_interrupt(CRITICAL_ERROR_VECTOR_NUMBER);
    switch (dos.critical_error_answer) {
    case DOS_CRITICAL_RETRY:
        return true;
    case DOS_CRITICAL_ABORT:
        end_program(0);
    case DOS_CRITICAL_IGNORE:
    case DOS_CRITICAL_FAIL:
    default:
        // An ignored open has no file to give: it fails as well.
        return false;
    }
}

// DOS's own handlers.
void dos_ctrl_break_notice() { dos.break_signalled = true; }
void dos_default_break_handler() { dos.break_continue = false; }
void program_break_entry() { dos.break_continue = dos.handler != nullptr && dos.handler() != 0; }

}  // namespace

// ---- host controls ----

void dos_host_reset() {
    const Cp437Output form = machine_settings().cp437;
    const DosSafePointAction action = dos.safe_point_action;
    dos = Dos{};
    dos.safe_point_action = action;
    dos.out.form = form;
    text_files_reset();
    terminal_detach();
    vectors_register_code(DOS_CTRL_BREAK_ENTRY, "DOS INT 1Bh Ctrl-Break notice", dos_ctrl_break_notice);
    vectors_register_code(DOS_BREAK_HANDLER_ENTRY, "DOS INT 23h default Ctrl-C handler",
                          dos_default_break_handler);
    vectors_register_code(PROGRAM_BREAK_ENTRY, "program INT 23h entry", program_break_entry);
    vectors_register_code(DOS_CRITICAL_ERROR_ENTRY, "DOS INT 24h critical error prompt",
                          dos_default_critical_error_handler);
    vectors_set(CTRL_BREAK_VECTOR_NUMBER, DOS_CTRL_BREAK_ENTRY);
    vectors_set(BREAK_HANDLER_VECTOR, DOS_BREAK_HANDLER_ENTRY);
    vectors_set(CRITICAL_ERROR_VECTOR_NUMBER, DOS_CRITICAL_ERROR_ENTRY);
}

void dos_set_drive_not_ready(bool not_ready) { dos.drive_not_ready = not_ready; }
unsigned dos_critical_errors() { return dos.critical_errors; }
void dos_critical_error_return(uint8_t answer) { dos.critical_error_answer = answer; }
FarPointer dos_default_critical_error_entry() { return DOS_CRITICAL_ERROR_ENTRY; }

void dos_stdout_to_process(int fd, Cp437Output form) {
    dos.out = Stdout{};
    dos.out.kind = StdoutKind::Process;
    dos.out.fd = fd;
    dos.out.form = form;
    dos.out.console = isatty(fd);
    if (dos.out.console) terminal_attach_fd(fd, form);
}

void dos_stdout_capture(bool console) {
    const Cp437Output form = dos.out.form;
    dos.out = Stdout{};
    dos.out.kind = StdoutKind::Capture;
    dos.out.console = console;
    dos.out.form = form;
}

const std::string& dos_stdout_captured() { return dos.out.captured; }
std::string dos_stdout_captured_utf8() { return cp437_to_utf8(dos.out.captured); }
void dos_stdout_clear_capture() { dos.out.captured.clear(); }

void dos_set_current_directory(std::string directory) { text_files_set_directory(std::move(directory)); }

bool dos_break_checking_on() { return dos.break_checking; }
unsigned dos_break_dispatches() { return dos.break_dispatches; }
FarPointer dos_program_break_entry() { return PROGRAM_BREAK_ENTRY; }
FarPointer dos_default_break_entry() { return DOS_BREAK_HANDLER_ENTRY; }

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
    dos.program_running = true;
    try {
        outcome.returned = entry(static_cast<uint16_t>(args.size()), pointers.data());
        end_of_program_cleanup();
    } catch (const ProgramExit& exit) {
        outcome.returned = exit.code;
        outcome.by_dos_exit = true;
    } catch (const ProgramStopped& stop) {
        end_of_program_cleanup();
        put_machine_back(at_start);
        dos.program_running = false;
        clock_cancel(limit);
        outcome.stopped = true;
        outcome.returned = static_cast<int16_t>(stop.exit_code);
        outcome.exit_code = stop.exit_code & 0xFF;
        return outcome;
    } catch (const ProgramTimedOut&) {
        end_of_program_cleanup();
        outcome.timed_out = true;
        outcome.returned = -1;
    }
    dos.program_running = false;
    clock_cancel(limit);
    outcome.exit_code = outcome.returned & 0xFF;
    return outcome;
}

bool dos_program_running() { return dos.program_running; }

void dos_set_safe_point_action(DosSafePointAction action) { dos.safe_point_action = action; }

void dos_safe_point() {
    if (dos.safe_point_action != nullptr && dos.program_running) dos.safe_point_action();
}

void dos_stop_program(int exit_code) {
    if (!dos.program_running) {
        keys_stop();
        terminal_detach();
        std::exit(exit_code & 0xFF);
    }
    throw ProgramStopped{exit_code};
}

bool dos_stdout_mid_line() { return dos.out.kind == StdoutKind::Process && !dos.out.console && dos.out.mid_line; }

}  // namespace vantor::pc

// The DOS services the program calls (base/dos_services.h) stay in the global
// namespace, where the program declares them.
using namespace vantor::pc;

// ---- standard output and keyboard (INT 21h) ----

void dos_write_stdout(uint8_t byte) {
    ServiceCall call;
    if (dos.break_checking) check_break();
    output_byte(byte);
}

void dos_direct_output(uint8_t byte) {
    ServiceCall call;
    output_byte(byte);
}

int16_t dos_read_key(void) {
    ServiceCall call;
    for (;;) {
        if (dos.pending_scan) {
            const uint8_t scan = *dos.pending_scan;
            dos.pending_scan.reset();
            return scan;
        }
        if (check_break()) continue;
        if (std::optional<uint16_t> key = bios_keyboard_take()) {
            uint8_t character = static_cast<uint8_t>(*key & 0xFF);
            const uint8_t scan = static_cast<uint8_t>(*key >> 8);
            // The grey keys of an enhanced keyboard read as their twins on
            // the keypad: character 00h and the scan code next time.
            if (character == EXTENDED_CHARACTER && scan != 0) character = 0;
            if (character == 0) dos.pending_scan = scan;
            return character;
        }
        if (!keys_may_come()) return DOS_NO_MORE_KEYS;
        wait_for_key_activity();
    }
}

int16_t dos_key_waiting(void) {
    ServiceCall call;
    while (check_break()) {
    }
    return (dos.pending_scan || bios_keyboard_has_key()) ? 0xFF : 0;
}

// ---- Ctrl-Break ----

void dos_set_break_checking(uint8_t on) { dos.break_checking = on != 0; }

void dos_set_break_handler(DosBreakHandler handler) {
    dos.handler = handler;
    vectors_set(BREAK_HANDLER_VECTOR, PROGRAM_BREAK_ENTRY);
}

// ---- text screen (BIOS INT 10h) ----

void bios_screen_startup(void) {
    dos.startup_noted = true;
    dos.startup_attribute = screen_cursor_on_screen()
                                ? screen.cells[screen.cursor_row][screen.cursor_column].attribute
                                : SCREEN_DEFAULT_ATTRIBUTE;
    dos.startup_cursor_start = screen.cursor_start;
    dos.startup_cursor_end = screen.cursor_end;
}

uint8_t bios_startup_attribute(void) { return dos.startup_attribute; }

void bios_set_cursor(uint8_t column, uint8_t row) {
    ServiceCall call;
    screen_set_cursor(column, row);
    terminal_after_cursor_move();
}

void bios_get_cursor(uint8_t* column, uint8_t* row) {
    if (column != nullptr) *column = screen.cursor_column;
    if (row != nullptr) *row = screen.cursor_row;
}

void bios_write_cell(uint8_t character, uint8_t attribute) {
    ServiceCall call;
    screen_write_cell(character, attribute);
    terminal_after_cell_write();
}

void bios_clear_screen(uint8_t attribute) {
    ServiceCall call;
    screen_clear(attribute);
    terminal_after_repaint();
}

void bios_set_cursor_lines(uint8_t start, uint8_t end) {
    ServiceCall call;
    screen_set_cursor_lines(start, end);
    terminal_after_cursor_shape();
}

void bios_restore_mode(void) {
    ServiceCall call;
    screen_set_mode();
    screen_set_cursor_lines(dos.startup_cursor_start, dos.startup_cursor_end);
    terminal_after_repaint();
}

// ---- files (INT 21h) ----

int16_t dos_open_text(const char* name) {
    ServiceCall call;
    while (dos.drive_not_ready) {
        if (!critical_error()) return -1;
    }
    return text_file_open(name);
}

int16_t dos_read_line(int16_t handle, char* buffer, uint16_t size) {
    ServiceCall call;
    return text_file_read_line(handle, buffer, size);
}

void dos_close(int16_t handle) {
    ServiceCall call;
    text_file_close(handle);
}

// ---- time and exit ----

void dos_sleep_seconds(uint16_t seconds) {
    ServiceCall call;
    // Whole ticks covering the seconds: 18.2 ticks a second.
    const uint64_t ticks =
        (static_cast<uint64_t>(seconds) * TIMER_INPUT_HZ + TIMER_TICK_DIVISOR - 1) / TIMER_TICK_DIVISOR;
    uint64_t elapsed = 0;
    uint32_t last = bios_tick_count();
    while (elapsed < ticks) {
        hw_relax();
        const uint32_t now = bios_tick_count();
        // The count starts again at 0 at midnight.
        elapsed += (now + BIOS_TICKS_PER_DAY - last) % BIOS_TICKS_PER_DAY;
        last = now;
    }
}

void dos_exit(uint8_t code) { end_program(code); }
