// The model DOS's key read (INT 21h function 08h) and key test (function
// 0Bh), and how it waits for a key.
//
// Both check for Ctrl-C and Ctrl-Break first (ctrl_break.h).  The key read
// gives an extended key as 00h, then its scan code at the next call, and
// gives up instead of waiting when no key can ever come: what types into
// the keyboard (the host's key supply) has ended and the keyboard is idle.
#ifndef VANTOR_HOST_KEY_INPUT_H
#define VANTOR_HOST_KEY_INPUT_H

#include <cstdint>
#include <optional>

namespace vantor::pc {

// What DOS needs to know of whatever types into the keyboard.
struct KeySupply {
    // False once no key can ever come.
    bool (*may_come)();
    // Nothing is pending: the next key waits for the user (or a stream's
    // writer), so the host may wait for input instead of running time on.
    bool (*waiting_on_input)();
};

// nullptr (the start-up state): nothing types; once the keyboard is idle no
// key can come.  Outlives every reset: the host sets it when it assembles
// the machine.
void dos_set_key_supply(const KeySupply* supply);

// No half of an extended key pending.
void dos_keys_reset();

// Function 08h: the next key's character, or its scan code after an
// extended key's 00h; nullopt when no key can ever come.
std::optional<uint8_t> dos_key_read();
// Function 0Bh: true while a key (or the second half of one) waits.
bool dos_key_test();

// Waits for the keyboard to do something: the machine's time runs on, or,
// when only the user can bring the next key, the host waits for input.
void dos_wait_for_key_activity();

}  // namespace vantor::pc

#endif
