/*
 * Turns scan codes from port 60h into flag changes or key words in the ring, and lets readers take
 * the words out. An interrupt runs process, which deals with prefixes and shift keys first and
 * sends ordinary presses through key_word or grey_key_word to store_key. Flags, head and tail live
 * in the model's memory and are read afresh at each use, so a program that writes them there
 * changes what the next key does. Storing moves the tail; taking and flushing move the head.
 * bios_keyboard_reset has to run first, since it sets up the ring and the vector.
 */
#include "bios/bios_keyboard.h"

#include "bios/pc_registers.h"
#include "devices/key_layout.h"
#include "devices/cpu.h"
#include "devices/keyboard.h"
#include "devices/memory.h"
#include "devices/ports.h"
#include "devices/vectors.h"

namespace vantor::pc {

namespace {

// 0040:0018, keys held down.
constexpr uint8_t HELD_LEFT_CTRL = 0x01;
constexpr uint8_t HELD_LEFT_ALT = 0x02;
constexpr uint8_t HELD_SCROLL_LOCK = 0x10;
constexpr uint8_t HELD_NUM_LOCK = 0x20;
constexpr uint8_t HELD_CAPS_LOCK = 0x40;
constexpr uint8_t HELD_INSERT = 0x80;
// 0040:0096.  Its bit 0 (inside an E1h sequence) stays clear: the model
// skips a Pause sequence by count instead (below).
constexpr uint8_t FLAGS3_E0_SEEN = 0x02;
// The left keys have their bits at 0040:0018 and the right ones here, so that letting go of one
// does not hide that the other is still down.
constexpr uint8_t FLAGS3_RIGHT_CTRL = 0x04;
constexpr uint8_t FLAGS3_RIGHT_ALT = 0x08;
constexpr uint8_t FLAGS3_ENHANCED = 0x10;
// The Pause key sends E1h 1Dh 45h E1h 9Dh C5h; the five bytes after the
// first E1h are skipped.
constexpr uint8_t PAUSE_SEQUENCE_REST = 5;

constexpr uint8_t EXTENDED_CHARACTER = 0xE0;
constexpr uint8_t SCAN_KEYPAD_ENTER = 0x1C;  // after E0h
constexpr uint8_t SCAN_KEYPAD_SLASH = 0x35;  // after E0h
constexpr uint8_t SCAN_KEYPAD_FIRST = 0x47;
constexpr uint8_t SCAN_KEYPAD_LAST = 0x53;
constexpr uint8_t SCAN_KEYPAD_MINUS = 0x4A;
constexpr uint8_t SCAN_KEYPAD_PLUS = 0x4E;

struct State {
    // Carried from one interrupt to the next, since each brings a single byte.
    uint8_t pause_bytes_to_skip = 0;
    uint64_t dropped = 0;
};
State state;

uint8_t flags() { return memory_read8(BDA_KEYBOARD_FLAGS); }
uint8_t held() { return memory_read8(BDA_KEYBOARD_FLAGS_2); }
uint8_t flags3() { return memory_read8(BDA_KEYBOARD_FLAGS_3); }
void set_bits(uint32_t address, uint8_t bits, bool on) {
    uint8_t value = memory_read8(address);
    memory_write8(address, on ? (value | bits) : (value & static_cast<uint8_t>(~bits)));
}

uint16_t head() { return memory_read16(BDA_KEYBOARD_HEAD); }
uint16_t tail() { return memory_read16(BDA_KEYBOARD_TAIL); }
// Steps by one word and wraps at the limit: 001Eh is followed by 0020h, and 003Ch by 001Eh, since
// 003Eh is past the last slot.
uint16_t next_slot(uint16_t offset) {
    offset = static_cast<uint16_t>(offset + 2);
    return offset >= KEYBOARD_BUFFER_LIMIT ? KEYBOARD_BUFFER_FIRST : offset;
}
uint32_t slot_address(uint16_t offset) { return linear(0x0040, offset); }

void store_key(uint16_t word) {
    const uint16_t at = tail();
    const uint16_t after = next_slot(at);
    // The slot at the tail is free even now, but filling it would make tail equal head, which
    // reads as empty. The newest key is lost and the waiting ones stay.
    if (after == head()) {
        ++state.dropped;  // a PC beeps here
        return;
    }
    memory_write16(slot_address(at), word);
    memory_write16(BDA_KEYBOARD_TAIL, after);
}

bool is_keypad_digit_scan(uint8_t scan) {
    for (uint8_t digit = 0; digit < 10; ++digit) {
        if (key_layout_keypad_digit(digit) == scan) return true;
    }
    return false;
}

// Returns 0 both for the digit 0 and for a scan code that is no digit, so callers check
// is_keypad_digit_scan first.
uint8_t keypad_digit_of(uint8_t scan) {
    for (uint8_t digit = 0; digit < 10; ++digit) {
        if (key_layout_keypad_digit(digit) == scan) return digit;
    }
    return 0;
}

// Ctrl-Break: the buffer is emptied, the break flag set, INT 1Bh called
// (DOS hangs its Ctrl-Break notice there) and the key 0000h stored.
void ctrl_break() {
    bios_keyboard_flush();
    set_bits(BDA_BREAK_FLAG, 0x80, true);
    cpu_software_interrupt(CTRL_BREAK_VECTOR);
    // Stored directly, because process takes a word of 0 to mean that there is no key.
    store_key(0x0000);
}

// The key word of an E0h-prefixed grey key.
uint16_t grey_key_word(uint8_t scan) {
    const bool ctrl = flags() & KEYFLAG_CTRL;
    const bool alt = flags() & KEYFLAG_ALT;
    // Alt wins over Ctrl. These words carry E0h in the high byte and the character in the low one,
    // the reverse of the grey keys at the end.
    if (scan == SCAN_KEYPAD_ENTER) return alt ? 0xA600 : (ctrl ? 0xE00A : 0xE00D);
    if (scan == SCAN_KEYPAD_SLASH) return alt ? 0xA400 : (ctrl ? 0x9500 : 0xE02F);
    if (scan < SCAN_KEYPAD_FIRST || scan > SCAN_KEYPAD_LAST || scan == SCAN_KEYPAD_MINUS ||
        scan == SCAN_KEYPAD_PLUS || scan == 0x4C) {
        return 0;
    }
    // With Alt, scan code 47h gives 97h in the high byte and no character: word 9700h.
    if (alt) return static_cast<uint16_t>((scan + 0x50) << 8);
    if (ctrl) return static_cast<uint16_t>((key_layout_words(scan)->ctrl & 0xFF00) | EXTENDED_CHARACTER);
    return static_cast<uint16_t>((scan << 8) | EXTENDED_CHARACTER);
}

uint16_t key_word(uint8_t scan) {
    const KeyWords* found = key_layout_words(scan);
    if (found == nullptr) return 0;
    const KeyWords& words = *found;
    const uint8_t f = flags();
    // Alt is looked at before Ctrl, so with both held the Alt column decides. A column holding 0
    // means the combination gives no key.
    if (f & KEYFLAG_ALT) return words.alt;
    if (f & KEYFLAG_CTRL) return words.ctrl;
    bool shifted = f & (KEYFLAG_LEFT_SHIFT | KEYFLAG_RIGHT_SHIFT);
    const bool keypad = scan >= SCAN_KEYPAD_FIRST && scan <= SCAN_KEYPAD_LAST &&
                        scan != SCAN_KEYPAD_MINUS && scan != SCAN_KEYPAD_PLUS;
    // Num Lock and Shift cancel out: with Num Lock on, a bare keypad key uses the shift column and
    // a shifted one the normal column. Caps Lock does the same for letters alone.
    if (keypad && (f & KEYFLAG_NUM_LOCK)) shifted = !shifted;
    if (key_layout_is_letter(scan) && (f & KEYFLAG_CAPS_LOCK)) shifted = !shifted;
    return shifted ? words.shift : words.normal;
}

// Caps, Num and Scroll Lock toggle on the press, not on the repeats that a
// held key sends, hence the held bits.
void lock_key(uint8_t flag, uint8_t held_bit, bool released) {
    if (released) {
        set_bits(BDA_KEYBOARD_FLAGS_2, held_bit, false);
        return;
    }
    if (held() & held_bit) return;
    set_bits(BDA_KEYBOARD_FLAGS_2, held_bit, true);
    // Exclusive-or flips the toggle and leaves the other flags alone; the release above clears the
    // held bit without touching the toggle.
    memory_write8(BDA_KEYBOARD_FLAGS, flags() ^ flag);
}

// Works out the combined flags from both sides of the keyboard, so with both Ctrl keys down,
// releasing one leaves KEYFLAG_CTRL set. It must run after the side's own bit has changed.
void update_ctrl_alt() {
    const bool ctrl = (held() & HELD_LEFT_CTRL) || (flags3() & FLAGS3_RIGHT_CTRL);
    const bool alt = (held() & HELD_LEFT_ALT) || (flags3() & FLAGS3_RIGHT_ALT);
    set_bits(BDA_KEYBOARD_FLAGS, KEYFLAG_CTRL, ctrl);
    set_bits(BDA_KEYBOARD_FLAGS, KEYFLAG_ALT, alt);
}

// One scan code from port 60h.
void process(uint8_t code) {
    // Comes before every other test, because the rest of a Pause sequence contains 1Dh and 45h,
    // which would otherwise act as Ctrl and Num Lock.
    if (state.pause_bytes_to_skip > 0) {
        --state.pause_bytes_to_skip;
        return;
    }
    if (code == SCAN_EXTENDED) {
        set_bits(BDA_KEYBOARD_FLAGS_3, FLAGS3_E0_SEEN, true);
        return;
    }
    if (code == 0xE1) {
        state.pause_bytes_to_skip = PAUSE_SEQUENCE_REST;
        return;
    }
    const bool extended = flags3() & FLAGS3_E0_SEEN;
    // The prefix counts for one code only, so it is cleared before any of the returns below.
    set_bits(BDA_KEYBOARD_FLAGS_3, FLAGS3_E0_SEEN, false);
    const bool released = code & SCAN_BREAK;
    const uint8_t scan = code & 0x7F;

    switch (scan) {
    case SCAN_LEFT_SHIFT:
    case SCAN_RIGHT_SHIFT:
        // E0h 2Ah and E0h AAh are the shifts an enhanced keyboard fakes
        // around its grey keys; they change nothing.
        if (!extended) {
            set_bits(BDA_KEYBOARD_FLAGS,
                     scan == SCAN_LEFT_SHIFT ? KEYFLAG_LEFT_SHIFT : KEYFLAG_RIGHT_SHIFT, !released);
        }
        return;
    case SCAN_CTRL:
        if (extended) {
            set_bits(BDA_KEYBOARD_FLAGS_3, FLAGS3_RIGHT_CTRL, !released);
        } else {
            set_bits(BDA_KEYBOARD_FLAGS_2, HELD_LEFT_CTRL, !released);
        }
        update_ctrl_alt();
        return;
    case SCAN_ALT:
        if (extended) {
            set_bits(BDA_KEYBOARD_FLAGS_3, FLAGS3_RIGHT_ALT, !released);
        } else {
            set_bits(BDA_KEYBOARD_FLAGS_2, HELD_LEFT_ALT, !released);
        }
        update_ctrl_alt();
        // Only the release of the last Alt key ends the number. Typing 6 then 5 stores 0041h; a
        // total of 0 stores nothing, as if no digit had been typed.
        if (released && !(flags() & KEYFLAG_ALT)) {
            const uint8_t typed = memory_read8(BDA_ALT_KEYPAD);
            memory_write8(BDA_ALT_KEYPAD, 0);
            if (typed != 0) store_key(typed);
        }
        return;
    case SCAN_CAPS_LOCK:
        lock_key(KEYFLAG_CAPS_LOCK, HELD_CAPS_LOCK, released);
        return;
    case SCAN_NUM_LOCK:
        if (!extended) lock_key(KEYFLAG_NUM_LOCK, HELD_NUM_LOCK, released);
        return;
    case SCAN_SCROLL_LOCK:
        // Checked before the E0h prefix is considered, so a prefixed code reaches ctrl_break too.
        if (flags() & KEYFLAG_CTRL) {
            if (!released) ctrl_break();
            return;
        }
        if (!extended) lock_key(KEYFLAG_SCROLL_LOCK, HELD_SCROLL_LOCK, released);
        return;
    default:
        break;
    }
    if (released) {
        // Ends the hold, so that the next press of Insert toggles again.
        if (scan == SCAN_INSERT) set_bits(BDA_KEYBOARD_FLAGS_2, HELD_INSERT, false);
        return;
    }
    const uint8_t f = flags();
    // Ctrl-Alt-Del restarts a PC; the model has nothing to restart into,
    // so the keys are taken and nothing happens.
    if ((f & KEYFLAG_CTRL) && (f & KEYFLAG_ALT) && scan == SCAN_DELETE) return;
    // The grey keys share scan codes with the keypad digits, hence the test for the prefix.
    if ((f & KEYFLAG_ALT) && !extended && is_keypad_digit_scan(scan)) {
        const uint8_t sofar = memory_read8(BDA_ALT_KEYPAD);
        // Kept to eight bits: 6 then 5 gives 6 * 10 + 5 = 65, while 3, 0, 0 gives 300, which wraps
        // to 44.
        memory_write8(BDA_ALT_KEYPAD, static_cast<uint8_t>(sofar * 10 + keypad_digit_of(scan)));
        return;
    }
    const uint16_t word = extended ? grey_key_word(scan) : key_word(scan);
    if (word == 0) return;
    // A held Insert toggles once but stores a key on each repeat. When Num Lock or Shift makes the
    // keypad key type the character 0, the insert state is left alone.
    if (scan == SCAN_INSERT && !(held() & HELD_INSERT) && (word & 0xFF) != '0') {
        set_bits(BDA_KEYBOARD_FLAGS_2, HELD_INSERT, true);
        memory_write8(BDA_KEYBOARD_FLAGS, flags() ^ KEYFLAG_INSERT);
    }
    store_key(word);
}

// What the keyboard asks of INT 09h.
bool caps_lock_on() { return flags() & KEYFLAG_CAPS_LOCK; }
constexpr KeyboardReader BIOS_READER = {bios_keyboard_has_room, caps_lock_on};

}  // namespace

// Also zeroes the dropped count and any Pause sequence under way. Writing the third flag byte
// whole clears the prefix and the right Ctrl and Alt bits.
void bios_keyboard_reset() {
    state = State{};
    memory_write8(BDA_KEYBOARD_FLAGS, 0);
    memory_write8(BDA_KEYBOARD_FLAGS_2, 0);
    memory_write8(BDA_ALT_KEYPAD, 0);
    memory_write16(BDA_KEYBOARD_HEAD, KEYBOARD_BUFFER_FIRST);
    memory_write16(BDA_KEYBOARD_TAIL, KEYBOARD_BUFFER_FIRST);
    for (uint16_t offset = KEYBOARD_BUFFER_FIRST; offset < KEYBOARD_BUFFER_LIMIT; offset += 2) {
        memory_write16(slot_address(offset), 0);
    }
    memory_write8(BDA_BREAK_FLAG, 0);
    memory_write16(BDA_KEYBOARD_BUFFER_START, KEYBOARD_BUFFER_FIRST);
    memory_write16(BDA_KEYBOARD_BUFFER_END, KEYBOARD_BUFFER_LIMIT);
    memory_write8(BDA_KEYBOARD_FLAGS_3, FLAGS3_ENHANCED);
    vectors_register_code(BIOS_KEYBOARD_ENTRY, "BIOS INT 09h keyboard", bios_keyboard_interrupt);
    vectors_set(KEYBOARD_VECTOR, BIOS_KEYBOARD_ENTRY);
    keyboard_set_reader(&BIOS_READER);
}

// The end of interrupt goes out after the code is handled, so on Ctrl-Break INT 1Bh is called
// before it.
void bios_keyboard_interrupt() {
    process(ports_in(KBC_DATA));
    ports_out(PIC_COMMAND, PIC_EOI);
}

bool bios_keyboard_has_key() { return head() != tail(); }

std::optional<uint16_t> bios_keyboard_peek() {
    if (!bios_keyboard_has_key()) return std::nullopt;
    return memory_read16(slot_address(head()));
}

// The word is read before the head moves past it, and the keyboard is told afterwards, so that
// bios_keyboard_has_room already counts the freed slot.
std::optional<uint16_t> bios_keyboard_take() {
    std::optional<uint16_t> word = bios_keyboard_peek();
    if (!word) return word;
    memory_write16(BDA_KEYBOARD_HEAD, next_slot(head()));
    keyboard_room_changed();
    return word;
}

// Moves the head up to the tail; the old words stay in their slots until overwritten.
void bios_keyboard_flush() {
    memory_write16(BDA_KEYBOARD_HEAD, tail());
    keyboard_room_changed();
}

// Adding the span of 32 bytes keeps the difference from going negative after a wrap: head 003Ch
// and tail 0020h give (32 + 32 - 60) % 32 = 4 bytes, two keys.
unsigned bios_keyboard_count() {
    const unsigned h = head();
    const unsigned t = tail();
    const unsigned span = KEYBOARD_BUFFER_LIMIT - KEYBOARD_BUFFER_FIRST;
    return ((t + span - h) % span) / 2;
}

bool bios_keyboard_has_room() { return next_slot(tail()) != head(); }

uint64_t bios_keyboard_dropped() { return state.dropped; }


}  // namespace vantor::pc
