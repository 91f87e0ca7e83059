/*
 * Turns a Ctrl-C key or a noted Ctrl-Break into INT 23h and acts on the answer. dos_check_break
 * finds the break and dispatches it through the interrupt vector; the handler reached there leaves
 * its answer in the shared brk record, which decides whether the program goes on. dos_break_reset
 * has to come first, as it registers the entries the vectors point to.
 */
#include "dos/ctrl_break.h"

#include <cstdint>
#include <optional>

#include "bios/bios_keyboard.h"
#include "devices/cpu.h"
#include "devices/vectors.h"
#include "dos/dos.h"
#include "dos/program_end.h"
#include "dos/standard_output.h"

namespace vantor::pc {

namespace {

constexpr uint8_t CTRL_BREAK_VECTOR_NUMBER = 0x1B;
constexpr uint8_t BREAK_HANDLER_VECTOR = 0x23;
constexpr FarPointer DOS_CTRL_BREAK_ENTRY = far_address(DOS_SEGMENT, 0x0200);    // INT 1Bh
constexpr FarPointer DOS_BREAK_HANDLER_ENTRY = far_address(DOS_SEGMENT, 0x0240); // INT 23h
constexpr FarPointer PROGRAM_BREAK_ENTRY = far_address(PROGRAM_SEGMENT, 0x01C0);

constexpr uint8_t CTRL_C = 0x03;

struct Break {
    bool checking = false;
    BreakHandler handler = nullptr;
    bool signalled = false;      // set by DOS's INT 1Bh handler
    bool in_dispatch = false;
    bool go_on = false;          // the INT 23h handler's answer
    unsigned dispatches = 0;
};

Break brk;

// DOS's response to Ctrl-C or Ctrl-Break in a console call.
void dispatch_break() {
    ++brk.dispatches;
    brk.in_dispatch = true;
    // "^C" and a new line go to the console, not into a redirected output.
    dos_console_text("^C\r\n");
    // Cleared before the interrupt, so a handler that leaves no answer ends the program.
    brk.go_on = false;
    cpu_software_interrupt(BREAK_HANDLER_VECTOR);
    brk.in_dispatch = false;
    if (!brk.go_on) dos_end_program(0);
}

// DOS's own handlers and the program's entry.
void dos_ctrl_break_notice() { brk.signalled = true; }
void dos_default_break_handler() { brk.go_on = false; }
// With no handler set the answer is false, as from DOS's own handler; any nonzero result, even -1,
// lets the program go on.
void program_break_entry() { brk.go_on = brk.handler != nullptr && brk.handler() != 0; }

}  // namespace

void dos_break_reset() {
    brk = Break{};
    vectors_register_code(DOS_CTRL_BREAK_ENTRY, "DOS INT 1Bh Ctrl-Break notice", dos_ctrl_break_notice);
    vectors_register_code(DOS_BREAK_HANDLER_ENTRY, "DOS INT 23h default Ctrl-C handler",
                          dos_default_break_handler);
    vectors_register_code(PROGRAM_BREAK_ENTRY, "program INT 23h entry", program_break_entry);
    vectors_set(CTRL_BREAK_VECTOR_NUMBER, DOS_CTRL_BREAK_ENTRY);
    vectors_set(BREAK_HANDLER_VECTOR, DOS_BREAK_HANDLER_ENTRY);
}

void dos_break_end_of_program() {
    vectors_set(BREAK_HANDLER_VECTOR, DOS_BREAK_HANDLER_ENTRY);
    // A program ended inside its handler may never get back to dispatch_break; left set, the flag
    // would make dos_check_break ignore every later break.
    brk.in_dispatch = false;
}

bool dos_break_checking_on() { return brk.checking; }
void dos_break_set_checking(bool on) { brk.checking = on; }

void dos_break_set_program_handler(BreakHandler handler) {
    brk.handler = handler;
    vectors_set(BREAK_HANDLER_VECTOR, PROGRAM_BREAK_ENTRY);
}

bool dos_check_break() {
    if (brk.in_dispatch) return false;
    if (brk.signalled) {
        brk.signalled = false;
        std::optional<uint16_t> key = bios_keyboard_peek();
        // Only a 0000h word at the front is taken; another key waiting there stays for the
        // program.
        if (key && *key == 0x0000) bios_keyboard_take();
        dispatch_break();
        return true;
    }
    std::optional<uint16_t> key = bios_keyboard_peek();
    // Only the low byte counts, whatever the scan code: 2E03h and 0003h both match.
    if (key && (*key & 0xFF) == CTRL_C) {
        bios_keyboard_take();
        dispatch_break();
        return true;
    }
    return false;
}

unsigned dos_break_dispatches() { return brk.dispatches; }
FarPointer dos_program_break_entry() { return PROGRAM_BREAK_ENTRY; }
FarPointer dos_default_break_entry() { return DOS_BREAK_HANDLER_ENTRY; }

}  // namespace vantor::pc
