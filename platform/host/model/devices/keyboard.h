// The keyboard and its controller: an 8042 at ports 60h and 64h on IRQ 1,
// with a keyboard that sends scan code set 1 (what the 8042 hands the PC
// after translation).
//
// The 8042 holds one byte in its output buffer.  While it is full, status
// bit 0 (port 64h) is set, IRQ 1 is raised (when the command byte enables
// the keyboard interrupt) and the keyboard sends nothing more: the
// controller holds its clock line.  Reading port 60h takes the byte,
// clears bit 0 and drops IRQ 1; the keyboard's next byte follows a
// millisecond or so later (eleven bits on its serial line).
//
// The keyboard types what the key sources give it, one key at a time and
// one scan code at a time at a typist's pace: the make codes of the
// modifier keys, the key's make code, its break code (make + 80h) when the
// key is let go some 40 ms later, then the modifiers' break codes.  Grey
// keys and the right Ctrl and Alt carry the E0h prefix.  So an unshifted
// letter is exactly two scan codes, a press and a release.
#ifndef VANTOR_HOST_KEYBOARD_H
#define VANTOR_HOST_KEYBOARD_H

#include <cstdint>
#include <vector>

#include "devices/clock.h"

namespace vantor::pc {

constexpr uint16_t KBC_DATA = 0x60;
constexpr uint16_t KBC_STATUS = 0x64;   // read: status; write: controller command
constexpr int KBC_IRQ = 1;

// Status register bits.
constexpr uint8_t KBC_STATUS_OBF = 0x01;     // output buffer full
constexpr uint8_t KBC_STATUS_IBF = 0x02;     // input buffer full (never: the model takes writes at once)
constexpr uint8_t KBC_STATUS_SYSTEM = 0x04;  // passed the power-on self test
constexpr uint8_t KBC_STATUS_COMMAND = 0x08; // the last write went to port 64h
constexpr uint8_t KBC_STATUS_UNLOCKED = 0x10;// keyboard not inhibited by the key lock

// Command byte bits and its power-on value (interrupt on, system flag,
// translation to set 1).
constexpr uint8_t KBC_COMMAND_INTERRUPT = 0x01;
constexpr uint8_t KBC_COMMAND_SYSTEM = 0x04;
constexpr uint8_t KBC_COMMAND_DISABLE = 0x10;
constexpr uint8_t KBC_COMMAND_TRANSLATE = 0x40;
constexpr uint8_t KBC_COMMAND_STARTUP = 0x45;

// Scan codes (set 1 make codes).
constexpr uint8_t SCAN_ESCAPE = 0x01;
constexpr uint8_t SCAN_BACKSPACE = 0x0E;
constexpr uint8_t SCAN_TAB = 0x0F;
constexpr uint8_t SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_CTRL = 0x1D;
constexpr uint8_t SCAN_LEFT_SHIFT = 0x2A;
constexpr uint8_t SCAN_RIGHT_SHIFT = 0x36;
constexpr uint8_t SCAN_ALT = 0x38;
constexpr uint8_t SCAN_SPACE = 0x39;
constexpr uint8_t SCAN_CAPS_LOCK = 0x3A;
constexpr uint8_t SCAN_F1 = 0x3B;   // F1 to F10 are 3Bh to 44h
constexpr uint8_t SCAN_NUM_LOCK = 0x45;
constexpr uint8_t SCAN_SCROLL_LOCK = 0x46;  // with E0h and Ctrl: Break
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PAGE_UP = 0x49;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PAGE_DOWN = 0x51;
constexpr uint8_t SCAN_INSERT = 0x52;
constexpr uint8_t SCAN_DELETE = 0x53;
constexpr uint8_t SCAN_F11 = 0x57;
constexpr uint8_t SCAN_F12 = 0x58;
constexpr uint8_t SCAN_BREAK = 0x80;        // added to a make code on release
constexpr uint8_t SCAN_EXTENDED = 0xE0;     // prefix of the grey keys

// The pace of the keyboard.
constexpr Nanoseconds KEY_BYTE_TIME = 1 * NANOSECONDS_PER_MILLISECOND;  // one scan code on its line
constexpr Nanoseconds KEY_HOLD_TIME = 40 * NANOSECONDS_PER_MILLISECOND; // key down to key up
constexpr Nanoseconds KEY_GAP_TIME = 30 * NANOSECONDS_PER_MILLISECOND;  // one key up to the next down
// How often a key that waits for room in the BIOS buffer looks again.
constexpr Nanoseconds KEY_ROOM_RETRY = 10 * NANOSECONDS_PER_MILLISECOND;

// Modifier keys held around a key.
enum : uint8_t { KEY_SHIFT = 0x01, KEY_CTRL = 0x02, KEY_ALT = 0x04 };

// One key as a user presses it.
struct KeyStroke {
    uint8_t scan;       // make code
    bool extended;      // sent with the E0h prefix
    uint8_t modifiers;  // KEY_SHIFT | KEY_CTRL | KEY_ALT
    bool operator==(const KeyStroke&) const = default;
};

constexpr KeyStroke key_plain(uint8_t scan) { return KeyStroke{scan, false, 0}; }
constexpr KeyStroke key_grey(uint8_t scan) { return KeyStroke{scan, true, 0}; }
// Ctrl and the Pause/Break key: E0h 46h, E0h C6h inside Ctrl's make and break.
constexpr KeyStroke KEY_CTRL_BREAK = KeyStroke{SCAN_SCROLL_LOCK, true, KEY_CTRL};

// Something for the keyboard to type.
struct KeyboardInput {
    enum class Kind { Character, Stroke, ScanCodes };
    Kind kind = Kind::Character;
    uint8_t character = 0;          // Character: the key that gives this code page 437 byte
    KeyStroke stroke{};             // Stroke
    std::vector<uint8_t> codes;     // ScanCodes: sent as they stand, a byte time apart
    Nanoseconds not_before = 0;     // the earliest time the first scan code may go
    bool when_room = false;         // also wait until the BIOS buffer has room for a key
};

// Power-on state: empty output buffer, the start-up command byte, nothing
// to type.  Claims ports 60h and 64h.
void keyboard_reset();

// Adds to what the keyboard will type, after everything already given.
void keyboard_queue(KeyboardInput input);

// Nothing left to type and nothing in the output buffer: no scan code will
// come unless more is queued.
bool keyboard_idle();
// Inputs queued and not yet begun.
size_t keyboard_pending_inputs();

// Looks whether a key that waits for room may go now (the BIOS buffer just
// gave up a key).
void keyboard_room_changed();

// What the keyboard asks of whoever reads its keys (the BIOS's INT 09h):
// whether its buffer has room for a key that waits for room, and whether
// Caps Lock is on, which decides the Shift of a typed letter.
struct KeyboardReader {
    bool (*buffer_has_room)();
    bool (*caps_lock_on)();
};
// nullptr: nobody reads (room for every key, Caps Lock off).  Outlives
// keyboard_reset: the BIOS sets it when it installs INT 09h.
void keyboard_set_reader(const KeyboardReader* reader);

// The scan codes the keyboard sends for an input, as it would send them
// now (a character depends on Caps Lock).  With their delays after the
// previous code.  For tests and the model alike.
struct TimedScanCode {
    Nanoseconds delay;
    uint8_t code;
};
std::vector<TimedScanCode> keyboard_scan_codes_for(const KeyboardInput& input);

// For tests: the 8042's state without a read's side effects.
uint8_t keyboard_peek_status();
uint8_t keyboard_peek_output();
uint8_t keyboard_command_byte();
uint64_t keyboard_codes_sent();

}  // namespace vantor::pc

#endif
