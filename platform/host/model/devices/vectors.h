// The real-mode interrupt vector table and the model code behind it.
//
// The table itself is the first 1024 bytes of memory, where the program
// reads and writes it.  The code that a vector points at is model code: a
// C++ function registered at a far address (the BIOS's handlers at
// F000:xxxx, the program's handlers in its own segment).  Jumping to an
// address where nothing is registered is a model fault that names the
// address, never a silent return.
#ifndef VANTOR_HOST_VECTORS_H
#define VANTOR_HOST_VECTORS_H

#include <cstdint>
#include <functional>

#include "devices/far_pointer.h"

namespace vantor::pc {

constexpr FarPointer far_address(uint16_t segment, uint16_t offset) {
    return (static_cast<FarPointer>(segment) << 16) | offset;
}

// Where the BIOS's code lives in the model's ROM.
constexpr FarPointer BIOS_TIMER_ENTRY = far_address(0xF000, 0xE100);      // INT 08h
constexpr FarPointer BIOS_KEYBOARD_ENTRY = far_address(0xF000, 0xE140);   // INT 09h
constexpr FarPointer BIOS_USER_TICK_ENTRY = far_address(0xF000, 0xE180);  // INT 1Ch
constexpr FarPointer BIOS_IRQ9_ENTRY = far_address(0xF000, 0xE200);       // INT 71h (AT)
// Every vector the BIOS has no handler for points here: a bare IRET that
// sends no end of interrupt (so a stray IRQ on it stays in service).
constexpr FarPointer BIOS_DEFAULT_ENTRY = far_address(0xF000, 0xE1C0);

// The program's three handlers as the host's hw_handler_vector gives them:
// addresses in the program's own segment, where program_handlers.cpp
// registers uart_interrupt, tick_interrupt and keyboard_interrupt.
constexpr uint16_t PROGRAM_SEGMENT = 0x1A2B;
constexpr FarPointer PROGRAM_UART_ENTRY = far_address(PROGRAM_SEGMENT, 0x0100);
constexpr FarPointer PROGRAM_TICK_ENTRY = far_address(PROGRAM_SEGMENT, 0x0140);
constexpr FarPointer PROGRAM_KEYBOARD_ENTRY = far_address(PROGRAM_SEGMENT, 0x0180);
constexpr FarPointer PROGRAM_CRITICAL_ERROR_ENTRY = far_address(PROGRAM_SEGMENT, 0x0200);

// Forgets all registered code, registers the default handler and points
// all 256 vectors at it.  The BIOS and the other devices then install their
// own handlers (bios_reset, the machine's reset hooks).
void vectors_reset();

// Registers `code` at `where` (replacing what was there).  `name` says what
// it is, for messages.
void vectors_register_code(FarPointer where, const char* name, std::function<void()> code);
bool vectors_has_code(FarPointer where);
// The registered name, or nullptr.
const char* vectors_code_name(FarPointer where);

// Runs the code registered at `where` and returns true.  With no code there
// it is a model fault: "jump to an address with no code: SSSS:OOOO".
bool vectors_run(FarPointer where);

// Vector n as it stands in the table, and writing it.
FarPointer vectors_get(uint8_t vector);
void vectors_set(uint8_t vector, FarPointer handler);

}  // namespace vantor::pc

#endif
