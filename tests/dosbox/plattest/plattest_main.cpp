// PLATTEST.EXE: exercises the DOS platform layer inside DOSBox.
//
// The first argument names a scenario; the host test reads what the
// scenario writes to standard output (redirected to a file) and the
// errorlevel.  The program's handlers are stood in for by small ones here,
// so that the entry stubs, the seam and the DOS services are tested on
// their own.
#include "payload/image.h"
#include "probe.h"
#include "base/dos_services.h"
#include "run/main_sequence.h"
#include "serial/handlers.h"
#include "serial/hw.h"
#include "test_pattern.h"

extern const struct ImageBlock TEST_BLOCKS[TEST_BLOCK_COUNT];

namespace {

// ---- output ----

void write_text(const char* text) {
    while (*text) {
        dos_write_stdout((uint8_t)*text++);
    }
}

void write_line(const char* text) {
    write_text(text);
    write_text("\n");
}

void write_hex(uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        dos_write_stdout((uint8_t)"0123456789ABCDEF"[(value >> shift) & 15]);
    }
}

void write_decimal(uint32_t value) {
    char digits[11];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        dos_write_stdout((uint8_t)digits[--count]);
    }
}

bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

uint16_t parse_decimal(const char* text) {
    uint16_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = (uint16_t)(value * 10 + (*text++ - '0'));
    }
    return value;
}

// Shows a byte so that control characters stay readable in the output.
void write_escaped(uint8_t c) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
        dos_write_stdout(c);
    } else {
        write_text("\\x");
        write_hex(c, 2);
    }
}

// ---- the stand-in handlers ----

struct HandlerContext {
    uint16_t cs, ds, es, ss;
    uint32_t esp;
};

volatile uint16_t uart_calls;
volatile uint16_t tick_calls;
volatile uint16_t keyboard_calls;
volatile uint16_t break_calls;
volatile uint8_t break_answer;
HandlerContext handler_context;
FarPointer previous_tick_vector;
volatile uint8_t emulate_midnight;
const uint32_t TICKS_PER_DAY = 0x1800B0u;
uint32_t read_tick_count();
void write_tick_count(uint32_t count, uint8_t midnight);

void note_context() {
    __asm__ volatile("movw %%cs, %0\n\t"
                     "movw %%ds, %1\n\t"
                     "movw %%es, %2\n\t"
                     "movw %%ss, %3\n\t"
                     "movl %%esp, %4"
                     : "=m"(handler_context.cs), "=m"(handler_context.ds),
                       "=m"(handler_context.es), "=m"(handler_context.ss),
                       "=m"(handler_context.esp));
}

// COM2, for the serial scenario.
const uint16_t COM_BASE = 0x2F8;
const uint8_t COM_IRQ = 3;
enum { RECEIVED_CAPACITY = 64 };
volatile uint8_t received[RECEIVED_CAPACITY];
volatile uint16_t received_count;

int count_break() {
    ++break_calls;
    return break_answer;
}

}  // namespace

void uart_interrupt(void) {
    ++uart_calls;
    note_context();
    for (;;) {
        uint8_t iir = hw_in(COM_BASE + 2);
        if (iir & 1) {
            break;
        }
        switch (iir & 6) {
        case 4: {
            uint8_t byte = hw_in(COM_BASE);
            if (received_count < RECEIVED_CAPACITY) {
                received[received_count] = byte;
                received_count = (uint16_t)(received_count + 1);
            }
            break;
        }
        case 6:
            hw_in(COM_BASE + 5);
            break;
        case 0:
            hw_in(COM_BASE + 6);
            break;
        default:
            break;  // THRE: reading IIR cleared it
        }
    }
    hw_out(0x20, 0x20);
}

void tick_interrupt(void) {
    ++tick_calls;
    note_context();
    if (emulate_midnight && read_tick_count() >= TICKS_PER_DAY) {
        write_tick_count(0, 1);
    }
    hw_call_vector(previous_tick_vector);
}

void keyboard_interrupt(void) {
    ++keyboard_calls;
    note_context();
}

// The STUBS scenario's INT 24h: AH must reach the handler and its answer
// DOS in AL.  The probe enters with AH = 11h, which gives the answer 03h.
volatile uint16_t critical_error_calls;
uint8_t critical_error_interrupt(uint8_t allows) {
    ++critical_error_calls;
    note_context();
    return (uint8_t)(allows ^ 0x12);
}

namespace {

// ---- scenarios ----

int scenario_args(uint16_t count, const char* const* args) {
    write_text("count=");
    write_decimal(count);
    write_line("");
    for (uint16_t i = 0; i < count; ++i) {
        write_text("<");
        write_text(args[i]);
        write_line(">");
    }
    return 0;
}

int scenario_output() {
    write_text("stdout:");
    for (const char* p = "handle write"; *p; ++p) {
        dos_write_stdout((uint8_t)*p);
    }
    write_line("");
    write_text("direct:");
    for (const char* p = "direct"; *p; ++p) {
        dos_direct_output((uint8_t)*p);
    }
    write_line("");
    return 0;
}

int scenario_keys() {
    for (;;) {
        int16_t waiting = dos_key_waiting();
        int16_t key = dos_read_key();
        write_text(waiting ? "waiting " : "none ");
        if (key == DOS_NO_MORE_KEYS) {
            write_line("end");
            break;
        }
        write_hex((uint16_t)key, 2);
        write_line("");
    }
    // Once ended, it stays ended and nothing waits.
    write_text(dos_key_waiting() ? "waiting " : "none ");
    write_line(dos_read_key() == DOS_NO_MORE_KEYS ? "end" : "key");
    return 0;
}

int scenario_file(const char* name, uint16_t size) {
    char line[256];
    if (size > sizeof line) {
        size = sizeof line;
    }
    int16_t handle = dos_open_text(name);
    if (handle < 0) {
        write_line("open failed");
        return 2;
    }
    for (;;) {
        int16_t length = dos_read_line(handle, line, size);
        if (length == 0) {
            break;
        }
        write_decimal((uint16_t)length);
        write_text(":");
        for (int16_t i = 0; i < length; ++i) {
            write_escaped((uint8_t)line[i]);
        }
        write_line(line[length] == '\0' ? "|" : "|unterminated");
    }
    dos_close(handle);
    write_line("closed");
    // A closed handle reads nothing.
    write_line(dos_read_line(handle, line, size) == 0 ? "after close: nothing" : "after close: data");
    return 0;
}

// Where the program's segment starts in the load image, from the link
// script: the firmware blocks lie in front of it.
extern "C" char dos_program_image_offset[];

int scenario_payload() {
    write_text("program start=");
    write_hex((uint32_t)(uintptr_t)dos_program_image_offset, 5);
    write_line("");
    for (uint16_t b = 0; b < TEST_BLOCK_COUNT; ++b) {
        const ImageBlock* block = &TEST_BLOCKS[b];
        uint16_t crc = 0xFFFF;
        uint16_t mismatches = 0;
        for (uint16_t i = 0; i < block->length; ++i) {
            uint8_t byte = payload_byte(block, i);
            crc = test_crc_step(crc, byte);
            if (byte != test_pattern_byte(b, i)) {
                ++mismatches;
            }
        }
        write_text("block ");
        write_decimal(b);
        write_text(" offset=");
        write_hex((uint32_t)(uintptr_t)block->data, 5);
        write_text(" length=");
        write_decimal(block->length);
        write_text(" crc=");
        write_hex(crc, 4);
        write_text(" last=");
        write_hex(payload_byte(block, (uint16_t)(block->length - 1)), 2);
        write_text(" mismatches=");
        write_decimal(mismatches);
        write_line("");
    }
    return 0;
}

bool context_is_private() {
    const HandlerContext& c = handler_context;
    return c.ds == c.cs && c.es == c.cs && c.ss == c.cs && (c.esp >> 16) == 0;
}

// `eax_after`: what EAX holds after the interrupt (a handler that answers
// in AL changes only AL).
void report_probe(const char* name, volatile uint16_t* calls, void (*probe)(void),
                  uint32_t eax_after = 0x11111111) {
    uint16_t before = *calls;
    handler_context = HandlerContext{};
    probe();
    const ProbeRegisters& r = probe_after;
    bool registers_kept = r.eax == eax_after && r.ebx == 0x22222222 && r.ecx == 0x33333333 &&
                          r.edx == 0x44444444 && r.esi == 0x55555555 && r.edi == 0x66666666 &&
                          r.ebp == 0x77777777 && (r.esp >> 16) == 0x5A5A && r.es == 0x1234 &&
                          r.fs == 0x2345 && r.gs == 0x3456 && r.ss == r.ds;
    write_text(name);
    write_text(" calls=");
    write_decimal((uint16_t)(*calls - before));
    write_text(registers_kept ? " registers kept" : " registers CHANGED");
    write_line(context_is_private() ? " context private" : " context WRONG");
}

int scenario_stubs() {
    // Each stub reached by a software interrupt from a foreign context.
    FarPointer old_09 = hw_get_vector(0x09);
    FarPointer old_0b = hw_get_vector(0x0B);
    FarPointer old_1c = hw_get_vector(0x1C);

    hw_set_vector(0x09, hw_handler_vector(HW_KEYBOARD_HANDLER));
    report_probe("keyboard", &keyboard_calls, probe_interrupt_09);
    hw_set_vector(0x09, old_09);

    hw_set_vector(0x0B, hw_handler_vector(HW_UART_HANDLER));
    report_probe("uart", &uart_calls, probe_interrupt_0b);
    hw_set_vector(0x0B, old_0b);

    // The tick stub chains through hw_call_vector to a resident handler.
    hw_set_vector(0x1C, hw_far_pointer(hw_far_segment(hw_handler_vector(HW_TICK_HANDLER)),
                                       (uint16_t)(uintptr_t)chain_target));
    uint16_t saved = hw_save_and_disable();
    previous_tick_vector = hw_get_vector(0x1C);
    hw_set_vector(0x1C, hw_handler_vector(HW_TICK_HANDLER));
    uint16_t chained_before = chain_calls;
    report_probe("tick", &tick_calls, probe_interrupt_1c);
    hw_set_vector(0x1C, old_1c);
    hw_restore_interrupts(saved);
    write_text("chained=");
    write_decimal((uint16_t)(chain_calls - chained_before));
    write_line("");

    break_answer = 1;
    dos_set_break_handler(count_break);
    report_probe("break", &break_calls, probe_interrupt_23);

    FarPointer old_24 = hw_get_vector(0x24);
    hw_set_vector(0x24, hw_handler_vector(HW_CRITICAL_ERROR_HANDLER));
    report_probe("critical error (AL=03)", &critical_error_calls, probe_interrupt_24, 0x11111103);
    hw_set_vector(0x24, old_24);

    write_line(hw_get_vector(0x09) == old_09 && hw_get_vector(0x0B) == old_0b &&
                       hw_get_vector(0x1C) == old_1c
                   ? "vectors restored"
                   : "vectors NOT restored");
    return 0;
}

int scenario_break_ends() {
    // A break handler that answers 0 ends the program with exit code 0.
    break_answer = 0;
    dos_set_break_handler(count_break);
    write_line("before");
    __asm__ volatile("int $0x23" : : : "memory");
    write_line("after");
    return 9;
}

int scenario_ticks(uint16_t seconds) {
    // The real timer: the tick stub on INT 1Ch, chaining to a resident
    // handler, counts along with the BIOS count during a sleep.
    FarPointer old_1c = hw_get_vector(0x1C);
    uint16_t saved = hw_save_and_disable();
    hw_set_vector(0x1C, hw_far_pointer(hw_far_segment(hw_handler_vector(HW_TICK_HANDLER)),
                                       (uint16_t)(uintptr_t)chain_target));
    previous_tick_vector = hw_get_vector(0x1C);
    hw_set_vector(0x1C, hw_handler_vector(HW_TICK_HANDLER));
    tick_calls = 0;
    chain_calls = 0;
    hw_restore_interrupts(saved);

    dos_sleep_seconds(seconds);

    saved = hw_save_and_disable();
    uint16_t ticks = tick_calls;
    uint16_t chained = chain_calls;
    hw_set_vector(0x1C, old_1c);
    hw_restore_interrupts(saved);
    write_text("ticks=");
    write_decimal(ticks);
    write_text(" chained=");
    write_decimal(chained);
    write_line(context_is_private() ? " context private" : " context WRONG");
    return 0;
}

// DOSBox's timer interrupt counts on past a day's worth of ticks; a PC
// BIOS sets the count back to 0 there and raises the midnight flag.  The
// tick handler does that for the midnight scenario, right after the
// BIOS's increment, as a PC BIOS would.
uint32_t read_tick_count() {
    uint32_t now;
    __asm__ volatile("movw $0x40, %%ax\n\t"
                     "movw %%ax, %%fs\n\t"
                     "movl %%fs:0x6C, %0"
                     : "=r"(now)
                     :
                     : "ax", "memory");
    return now;
}

void write_tick_count(uint32_t count, uint8_t midnight) {
    __asm__ volatile("movw $0x40, %%ax\n\t"
                     "movw %%ax, %%fs\n\t"
                     "movl %0, %%fs:0x6C\n\t"
                     "orb %1, %%fs:0x70"
                     :
                     : "r"(count), "q"(midnight)
                     : "ax", "memory");
}

int scenario_midnight() {
    // Ten ticks before the daily reset; a one-second sleep (19 ticks) must
    // end after the count has gone back to 0.
    FarPointer old_1c = hw_get_vector(0x1C);
    uint16_t saved = hw_save_and_disable();
    previous_tick_vector = old_1c;
    hw_set_vector(0x1C, hw_handler_vector(HW_TICK_HANDLER));
    emulate_midnight = 1;
    write_tick_count(TICKS_PER_DAY - 10u, 0);
    hw_restore_interrupts(saved);

    dos_sleep_seconds(1);

    saved = hw_save_and_disable();
    emulate_midnight = 0;
    hw_set_vector(0x1C, old_1c);
    uint32_t now = read_tick_count();
    hw_restore_interrupts(saved);
    write_text("woke at ");
    write_hex(now, 6);
    write_line(now < TICKS_PER_DAY - 10u ? " after the reset" : " before the reset");
    return 0;
}

uint8_t read_cell_attribute(uint8_t* character) {
    uint16_t ax;
    __asm__ volatile("int $0x10" : "=a"(ax) : "a"((uint16_t)0x0800), "b"((uint16_t)0) : "memory");
    *character = (uint8_t)ax;
    return (uint8_t)(ax >> 8);
}

uint16_t read_cursor_lines() {
    uint16_t cx, dx;
    __asm__ volatile("int $0x10"
                     : "=c"(cx), "=d"(dx)
                     : "a"((uint16_t)0x0300), "b"((uint16_t)0)
                     : "memory");
    return cx;
}

uint8_t read_mode() {
    uint16_t ax, bx;
    __asm__ volatile("int $0x10" : "=a"(ax), "=b"(bx) : "a"((uint16_t)0x0F00) : "memory");
    return (uint8_t)(ax & 0x7F);
}

int scenario_screen() {
    bios_screen_startup();
    uint8_t start_mode = read_mode();
    uint16_t start_lines = read_cursor_lines();
    write_text("attribute=");
    write_hex(bios_startup_attribute(), 2);
    write_line("");

    bios_set_cursor(10, 5);
    bios_write_cell('Q', 0x1E);
    uint8_t column = 0xFF, row = 0xFF, character = 0;
    bios_get_cursor(&column, &row);
    uint8_t attribute = read_cell_attribute(&character);
    write_text("cursor=");
    write_decimal(column);
    write_text(",");
    write_decimal(row);
    write_text(" cell=");
    write_escaped(character);
    write_text("/");
    write_hex(attribute, 2);
    write_line("");

    bios_clear_screen(0x17);
    bios_get_cursor(&column, &row);
    attribute = read_cell_attribute(&character);
    write_text("cleared cursor=");
    write_decimal(column);
    write_text(",");
    write_decimal(row);
    write_text(" cell=");
    write_escaped(character);
    write_text("/");
    write_hex(attribute, 2);
    write_line("");
    bios_set_cursor(79, 24);
    attribute = read_cell_attribute(&character);
    write_text("last cell=");
    write_escaped(character);
    write_text("/");
    write_hex(attribute, 2);
    write_line("");

    bios_set_cursor_lines(0x20, 0x00);
    write_text("hidden lines=");
    write_hex(read_cursor_lines(), 4);
    write_line("");

    bios_restore_mode();
    write_text("restored mode ");
    write_text(read_mode() == start_mode ? "same" : "DIFFERENT");
    write_text(" lines ");
    write_line(read_cursor_lines() == start_lines ? "same" : "DIFFERENT");
    return 0;
}

// Polled sending, interrupt-driven receiving on COM2 at 9600 bit/s.
int scenario_serial(const char* text) {
    FarPointer old_vector = hw_get_vector(COM_IRQ + 8);
    hw_disable_interrupts();
    hw_set_vector(COM_IRQ + 8, hw_handler_vector(HW_UART_HANDLER));
    hw_out(COM_BASE + 3, 0x80);  // DLAB
    hw_out(COM_BASE + 0, 12);
    hw_out(COM_BASE + 1, 0);
    hw_out(COM_BASE + 3, 0x03);  // 8N1
    hw_out(COM_BASE + 2, 0x00);  // FIFOs off
    hw_in(COM_BASE);
    hw_out(COM_BASE + 1, 0x01);  // received data only
    hw_out(COM_BASE + 4, 0x0B);  // DTR, RTS, OUT2
    hw_in(COM_BASE + 5);
    hw_in(COM_BASE + 6);
    hw_out(0x21, (uint8_t)(hw_in(0x21) & ~(1u << COM_IRQ)));
    hw_enable_interrupts();

    uint16_t sent = 0;
    for (const char* p = text; *p; ++p) {
        while ((hw_in(COM_BASE + 5) & 0x20) == 0) {
            hw_relax();
        }
        hw_out(COM_BASE, (uint8_t)*p);
        ++sent;
    }
    // Up to about 5 s of BIOS ticks for the echo.
    uint32_t waited = 0;
    while (received_count < sent && waited < 5) {
        dos_sleep_seconds(1);
        ++waited;
    }

    hw_disable_interrupts();
    hw_out(0x21, (uint8_t)(hw_in(0x21) | (1u << COM_IRQ)));
    hw_out(COM_BASE + 1, 0x00);
    hw_set_vector(COM_IRQ + 8, old_vector);
    hw_enable_interrupts();

    write_text("received=");
    for (uint16_t i = 0; i < received_count; ++i) {
        write_escaped(received[i]);
    }
    write_text(" interrupts=");
    write_line(uart_calls > 0 ? "yes" : "no");
    write_line(context_is_private() ? "context private" : "context WRONG");
    return received_count == sent ? 0 : 1;
}

int usage() {
    write_line("PLATTEST ARGS|OUTPUT|KEYS|FILE name size|PAYLOAD|STUBS|BREAKEND|TICKS s|"
               "MIDNIGHT|SCREEN|SERIAL text|EXIT n");
    return 100;
}

}  // namespace

int on_ctrl_break(void) { return 1; }

int16_t vantor_main(uint16_t count, const char* const* args) {
    if (count == 0) {
        return (int16_t)usage();
    }
    const char* scenario = args[0];
    const char* first = count > 1 ? args[1] : "";
    const char* second = count > 2 ? args[2] : "";
    if (same_text(scenario, "ARGS")) return (int16_t)scenario_args(count - 1, args + 1);
    if (same_text(scenario, "OUTPUT")) return (int16_t)scenario_output();
    if (same_text(scenario, "KEYS")) return (int16_t)scenario_keys();
    if (same_text(scenario, "FILE")) return (int16_t)scenario_file(first, parse_decimal(second));
    if (same_text(scenario, "PAYLOAD")) return (int16_t)scenario_payload();
    if (same_text(scenario, "STUBS")) return (int16_t)scenario_stubs();
    if (same_text(scenario, "BREAKEND")) return (int16_t)scenario_break_ends();
    if (same_text(scenario, "TICKS")) return (int16_t)scenario_ticks(parse_decimal(first));
    if (same_text(scenario, "MIDNIGHT")) return (int16_t)scenario_midnight();
    if (same_text(scenario, "SCREEN")) return (int16_t)scenario_screen();
    if (same_text(scenario, "SERIAL")) return (int16_t)scenario_serial(first);
    if (same_text(scenario, "EXIT")) return (int16_t)parse_decimal(first);
    return (int16_t)usage();
}
