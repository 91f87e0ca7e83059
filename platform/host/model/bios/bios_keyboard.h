// The BIOS's keyboard side: the INT 09h handler on IRQ 1 and the keyboard
// buffer in the BIOS data area that the key services read.
//
// INT 09h reads one scan code from port 60h and follows the shift states
// (Shift, Ctrl, Alt, and the Caps, Num and Scroll Lock toggles) in the flag
// bytes at 0040:0017 and 0040:0018.  A make code of an ordinary key becomes
// a key word, scan code high and character low, by the US layout; break
// codes of ordinary keys do nothing.  Keys go into a ring of 16 words at
// 0040:001E to 0040:003D; the head word at 0040:001A is where the next key
// is read, the tail word at 0040:001C where the next one is stored, both
// offsets from 0040h.  The ring is full with 15 keys in it, since head ==
// tail means empty: a key that finds it full is dropped (the PC beeps).
// Then the handler sends the end of interrupt to the 8259.
//
// Alt held with the digits of the numeric keypad builds a character code in
// decimal at 0040:0019, stored as a key with scan code 0 when Alt is let go.
// Ctrl with Break (or Scroll Lock) empties the buffer, sets bit 7 of
// 0040:0071, calls INT 1Bh and stores the key 0000h.  The grey keys of an
// enhanced keyboard store E0h as their character (what INT 16h's extended
// read returns; the older read turns it into 00h).  Ctrl-Alt-Del does not
// restart the model.
#ifndef VANTOR_HOST_BIOS_KEYBOARD_H
#define VANTOR_HOST_BIOS_KEYBOARD_H

#include <cstdint>
#include <optional>

#include "devices/keyboard.h"

namespace vantor::pc {

// BIOS data area addresses (linear).
constexpr uint32_t BDA_KEYBOARD_FLAGS = 0x417;       // shifts and toggles
constexpr uint32_t BDA_KEYBOARD_FLAGS_2 = 0x418;     // keys held
constexpr uint32_t BDA_ALT_KEYPAD = 0x419;           // Alt + keypad code so far
constexpr uint32_t BDA_KEYBOARD_HEAD = 0x41A;
constexpr uint32_t BDA_KEYBOARD_TAIL = 0x41C;
constexpr uint32_t BDA_KEYBOARD_BUFFER = 0x41E;
constexpr uint32_t BDA_BREAK_FLAG = 0x471;           // bit 7: Ctrl-Break was pressed
constexpr uint32_t BDA_KEYBOARD_BUFFER_START = 0x480;
constexpr uint32_t BDA_KEYBOARD_BUFFER_END = 0x482;
constexpr uint32_t BDA_KEYBOARD_FLAGS_3 = 0x496;     // E0h/E1h seen, right Ctrl/Alt, enhanced

// The ring as offsets from segment 0040h.
constexpr uint16_t KEYBOARD_BUFFER_FIRST = 0x001E;
constexpr uint16_t KEYBOARD_BUFFER_LIMIT = 0x003E;  // one past the last slot
constexpr unsigned KEYBOARD_BUFFER_SLOTS = 16;
constexpr unsigned KEYBOARD_BUFFER_KEYS = KEYBOARD_BUFFER_SLOTS - 1;

// Flag bits at 0040:0017.
constexpr uint8_t KEYFLAG_RIGHT_SHIFT = 0x01;
constexpr uint8_t KEYFLAG_LEFT_SHIFT = 0x02;
constexpr uint8_t KEYFLAG_CTRL = 0x04;
constexpr uint8_t KEYFLAG_ALT = 0x08;
constexpr uint8_t KEYFLAG_SCROLL_LOCK = 0x10;
constexpr uint8_t KEYFLAG_NUM_LOCK = 0x20;
constexpr uint8_t KEYFLAG_CAPS_LOCK = 0x40;
constexpr uint8_t KEYFLAG_INSERT = 0x80;

// Vectors the handler uses.
constexpr uint8_t KEYBOARD_VECTOR = 0x09;
constexpr uint8_t CTRL_BREAK_VECTOR = 0x1B;

// Installs INT 09h (code and vector) and sets the BIOS data area's keyboard
// fields to their boot values (empty ring, no shifts, Num Lock off).
void bios_keyboard_reset();

// The handler itself, as the vector table runs it.
void bios_keyboard_interrupt();

// The key services' view of the ring (what INT 16h does).
bool bios_keyboard_has_key();
std::optional<uint16_t> bios_keyboard_peek();
std::optional<uint16_t> bios_keyboard_take();
void bios_keyboard_flush();
unsigned bios_keyboard_count();
bool bios_keyboard_has_room();
// Keys dropped because the ring was full, since the reset.
uint64_t bios_keyboard_dropped();

}  // namespace vantor::pc

#endif
