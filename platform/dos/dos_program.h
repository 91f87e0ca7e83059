// What the start-up code learns about the running program, kept for the
// rest of the DOS platform layer.
#ifndef VANTOR_DOS_PROGRAM_H
#define VANTOR_DOS_PROGRAM_H

#include <stdint.h>

extern "C" {
// The segment of the load image's first byte, where the firmware blocks
// begin; they are found from it by their linear offsets.  The program's own
// segment (CS = DS = ES = SS) follows them.
extern uint16_t dos_load_segment;
// The program's own segment, CS = DS = ES = SS.
extern uint16_t dos_program_segment;
// The segment of the program segment prefix that DOS built in front of the
// load image.
extern uint16_t dos_psp_segment;

// The command tail as DOS left it at PSP:81h, copied into the program's
// segment by the start-up code: dos_command_tail_length bytes (at most
// 127), without the closing carriage return.  One byte of room follows
// for a terminating zero.
enum { DOS_COMMAND_TAIL_CAPACITY = 128 };
extern char dos_command_tail[DOS_COMMAND_TAIL_CAPACITY];
extern uint8_t dos_command_tail_length;

// Entered from the assembly start-up with the segments, the stack, bss and
// the command tail set up.  Splits the tail, runs the program and exits.
void dos_start_program(void) __attribute__((noreturn));
}

#endif
