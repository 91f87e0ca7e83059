// Standard output, the keyboard and Ctrl-Break through DOS (INT 21h).
#include "base/dos_services.h"

#include "real_mode_call.h"
#include "serial/hw.h"

extern "C" void dos_break_entry(void);  // interrupt_entry.S

namespace {

const uint16_t STANDARD_INPUT = 0;
const uint16_t STANDARD_OUTPUT = 1;
const uint8_t BREAK_VECTOR = 0x23;

// IOCTL 4400h device information: bit 7 set for a device (clear for a
// file), and for a device bit 0 set when it is the console's input.
const uint16_t DEVICE_INFO_IS_DEVICE = 0x0080;
const uint16_t DEVICE_INFO_CONSOLE_INPUT = 0x0001;

DosBreakHandler break_handler;
uint8_t break_vector_installed;

// Keys come from the console (DOS function 08h, which waits, reports
// extended keys as 0 and then the scan code, and dispatches Ctrl-C and
// Ctrl-Break), or, when standard input is redirected to a file or another
// device, as that stream's bytes, which can run out.
bool standard_input_is_console() {
    RealModeRegisters r = real_mode_registers(0x4400);
    r.bx = STANDARD_INPUT;
    dos_call_interrupt_21(&r);
    if (real_mode_carry(r)) {
        return true;  // no information: treat it as the keyboard DOS would use
    }
    return (r.dx & DEVICE_INFO_IS_DEVICE) && (r.dx & DEVICE_INFO_CONSOLE_INPUT);
}

}  // namespace

void dos_write_stdout(uint8_t byte) {
    // A handle write, so that "> FILE" on the command line captures it.
    // Standard output is a text stream: the program ends its lines with a
    // newline, which DOS's console and DOS text files spell CR LF.
    static const uint8_t LINE_END[2] = {'\r', '\n'};
    RealModeRegisters r = real_mode_registers(0x4000);
    r.bx = STANDARD_OUTPUT;
    if (byte == '\n') {
        r.cx = 2;
        r.dx = real_mode_offset(LINE_END);
    } else {
        r.cx = 1;
        r.dx = real_mode_offset(&byte);
    }
    dos_call_interrupt_21(&r);
}

void dos_direct_output(uint8_t byte) {
    // Function 06h reads a key instead when DL is FFh; that byte goes
    // through the plain character output function.
    RealModeRegisters r = real_mode_registers(byte == 0xFF ? 0x0200 : 0x0600);
    r.dx = byte;
    dos_call_interrupt_21(&r);
}

int16_t dos_read_key(void) {
    if (standard_input_is_console()) {
        RealModeRegisters r = real_mode_registers(0x0800);
        dos_call_interrupt_21(&r);
        return (int16_t)(r.ax & 0xFF);
    }
    uint8_t byte = 0;
    RealModeRegisters r = real_mode_registers(0x3F00);
    r.bx = STANDARD_INPUT;
    r.cx = 1;
    r.dx = real_mode_offset(&byte);
    dos_call_interrupt_21(&r);
    if (real_mode_carry(r) || r.ax == 0) {
        return DOS_NO_MORE_KEYS;
    }
    return byte;
}

int16_t dos_key_waiting(void) {
    if (standard_input_is_console()) {
        RealModeRegisters r = real_mode_registers(0x0B00);
        dos_call_interrupt_21(&r);
        return (r.ax & 0xFF) != 0;
    }
    // IOCTL 4406h, input status: FFh while a redirected file has bytes
    // left, 00h at its end.
    RealModeRegisters r = real_mode_registers(0x4406);
    r.bx = STANDARD_INPUT;
    dos_call_interrupt_21(&r);
    return !real_mode_carry(r) && (r.ax & 0xFF) == 0xFF;
}

void dos_set_break_checking(uint8_t on) {
    RealModeRegisters r = real_mode_registers(0x3301);
    r.dx = on ? 1 : 0;
    dos_call_interrupt_21(&r);
}

void dos_set_break_handler(DosBreakHandler handler) {
    break_handler = handler;
    if (!break_vector_installed) {
        // DOS puts back the INT 23h vector it had when the program ends,
        // so the entry routine stays in place until then.
        RealModeRegisters r = real_mode_registers(0x2500 | BREAK_VECTOR);
        r.dx = (uint16_t)(uintptr_t)dos_break_entry;
        dos_call_interrupt_21(&r);
        break_vector_installed = 1;
    }
}

// Called by the INT 23h entry routine on its own stack.  A handler that answers 0,
// or none at all, ends the program with exit code 0, as DOS itself would;
// otherwise the entry routine returns with IRET and DOS carries on.
extern "C" void dos_break_dispatch(void) {
    DosBreakHandler handler = break_handler;
    if (handler == nullptr || handler() == 0) {
        dos_exit(0);
    }
}
