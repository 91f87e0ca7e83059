// The program's entry after the assembly start-up, and its exit.
#include "dos_program.h"

#include "command_tail.h"
#include "real_mode_call.h"
#include "base/dos_services.h"
#include "run/main_sequence.h"

extern "C" {
uint16_t dos_load_segment;
uint16_t dos_program_segment;
uint16_t dos_psp_segment;
char dos_command_tail[DOS_COMMAND_TAIL_CAPACITY];
uint8_t dos_command_tail_length;
}

namespace {

// 127 bytes of tail hold at most 64 words.
enum { MAX_ARGUMENTS = 64 };

const char* arguments[MAX_ARGUMENTS];

}  // namespace

RealModeRegisters real_mode_registers(uint16_t ax) {
    RealModeRegisters r = {};
    r.ax = ax;
    r.es = dos_program_segment;
    return r;
}

extern "C" void dos_start_program(void) {
    uint16_t count = command_tail_split(dos_command_tail, dos_command_tail_length, arguments,
                                        MAX_ARGUMENTS);
    int16_t code = vantor_main(count, arguments);
    dos_exit((uint8_t)code);
}

void dos_exit(uint8_t code) {
    RealModeRegisters r = real_mode_registers((uint16_t)(0x4C00 | code));
    dos_call_interrupt_21(&r);
    __builtin_unreachable();  // function 4Ch does not return
}
