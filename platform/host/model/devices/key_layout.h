// The US keyboard layout the PC's BIOS reads keys with: for each make code
// the key word it stores with no shift, with Shift, with Ctrl and with Alt,
// and the layout backwards, for typing a character as the key that gives it.
#ifndef VANTOR_HOST_KEY_LAYOUT_H
#define VANTOR_HOST_KEY_LAYOUT_H

#include <cstdint>
#include <optional>

#include "devices/keyboard.h"

namespace vantor::pc {

// Scan code high, character low; 0 for none.  On the numeric keypad the
// Shift column is the digit, which Num Lock selects too.
struct KeyWords {
    uint16_t normal, shift, ctrl, alt;
};

// The words of make code `scan`, or nullptr above the layout's last key.
const KeyWords* key_layout_words(uint8_t scan);

// The key (with Shift or Ctrl) that gives the character `code` (00h to
// 7Fh), or nothing for codes above 7Fh, which are typed as Alt and the
// keypad digits of their decimal value.
std::optional<KeyStroke> key_layout_stroke_for(uint8_t code);
// True for the letter keys, which Caps Lock shifts.
bool key_layout_is_letter(uint8_t scan);
// The make code of keypad digit 0 to 9 (numeric keypad, Num Lock side).
uint8_t key_layout_keypad_digit(uint8_t digit);

}  // namespace vantor::pc

#endif
