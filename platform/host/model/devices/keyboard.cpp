#include "devices/keyboard.h"

#include <algorithm>
#include <deque>
#include <string>

#include "devices/key_layout.h"
#include "devices/pic.h"
#include "devices/ports.h"

namespace vantor::pc {

namespace {

// Controller commands (written to port 64h) that the model carries out.
// Others are ignored, as an 8042 ignores commands it does not have.
constexpr uint8_t CMD_READ_COMMAND_BYTE = 0x20;
constexpr uint8_t CMD_WRITE_COMMAND_BYTE = 0x60;
constexpr uint8_t CMD_SELF_TEST = 0xAA;
constexpr uint8_t CMD_INTERFACE_TEST = 0xAB;
constexpr uint8_t CMD_DISABLE_KEYBOARD = 0xAD;
constexpr uint8_t CMD_ENABLE_KEYBOARD = 0xAE;
constexpr uint8_t SELF_TEST_PASSED = 0x55;
constexpr uint8_t INTERFACE_OK = 0x00;

// Keyboard commands (written to port 60h) and its answers.
constexpr uint8_t KBD_SET_LEDS = 0xED;
constexpr uint8_t KBD_ECHO = 0xEE;
constexpr uint8_t KBD_SET_TYPEMATIC = 0xF3;
constexpr uint8_t KBD_IDENTIFY = 0xF2;
constexpr uint8_t KBD_RESET = 0xFF;
constexpr uint8_t KBD_ACK = 0xFA;
constexpr uint8_t KBD_SELF_TEST_PASSED = 0xAA;
constexpr uint8_t KBD_ID_FIRST = 0xAB;
constexpr uint8_t KBD_ID_SECOND = 0x83;

struct Controller {
    uint8_t output = 0;
    bool output_full = false;
    uint8_t command_byte = KBC_COMMAND_STARTUP;
    bool last_write_command = false;
    uint8_t awaiting_data = 0;      // controller command whose data byte comes next
    bool keyboard_awaits_data = false;  // the keyboard's LED or typematic argument
};

struct Device {
    std::deque<uint8_t> replies;         // answers to commands, sent before keys
    std::deque<KeyboardInput> inputs;    // not yet begun
    std::deque<TimedScanCode> codes;     // the key being sent
    Nanoseconds next_key_at = 0;         // earliest start of the next key
    Nanoseconds buffer_freed_at = 0;
    Nanoseconds last_code_at = 0;
    EventId pump_event = NO_EVENT;
    uint64_t codes_sent = 0;
};

Controller kbc;
Device device;
const KeyboardReader* reader = nullptr;

bool buffer_has_room() { return reader == nullptr || reader->buffer_has_room(); }
bool caps_lock_on() { return reader != nullptr && reader->caps_lock_on(); }

void update_irq() {
    pic_set_irq_line(KBC_IRQ, kbc.output_full && (kbc.command_byte & KBC_COMMAND_INTERRUPT));
}

void put_output(uint8_t byte) {
    kbc.output = byte;
    kbc.output_full = true;
    update_irq();
}

bool keyboard_enabled() { return !(kbc.command_byte & KBC_COMMAND_DISABLE); }

void pump();

void pump_at(Nanoseconds at) {
    device.pump_event = clock_schedule(at, [] {
        device.pump_event = NO_EVENT;
        pump();
    });
}

// Moves the keyboard on: starts the next key when its time has come, and
// puts the next scan code into the output buffer when the buffer is free
// and the code's time has come.  At most one wake-up is pending.
void pump() {
    if (device.pump_event != NO_EVENT || kbc.output_full) return;
    const Nanoseconds now = clock_now();
    const Nanoseconds line_free = device.buffer_freed_at + KEY_BYTE_TIME;

    if (!device.replies.empty()) {
        if (line_free > now) return pump_at(line_free);
        put_output(device.replies.front());
        device.replies.pop_front();
        return;
    }
    if (!keyboard_enabled()) return;
    if (device.codes.empty()) {
        if (device.inputs.empty()) return;
        const KeyboardInput& next = device.inputs.front();
        const Nanoseconds start = std::max({now, next.not_before, device.next_key_at});
        if (start > now) return pump_at(start);
        if (next.when_room && !buffer_has_room()) return pump_at(now + KEY_ROOM_RETRY);
        for (const auto& code : keyboard_scan_codes_for(next)) device.codes.push_back(code);
        device.inputs.pop_front();
        if (device.codes.empty()) return pump();
        // The first code goes as soon as the line is free.
        device.last_code_at = now;
    }
    const TimedScanCode& code = device.codes.front();
    const Nanoseconds at = std::max(device.last_code_at + code.delay, line_free);
    if (at > now) return pump_at(at);
    put_output(code.code);
    device.codes.pop_front();
    device.last_code_at = now;
    ++device.codes_sent;
    if (device.codes.empty()) device.next_key_at = now + KEY_GAP_TIME;
}

uint8_t read_data(uint16_t) {
    // Reading takes the byte; with nothing new it reads the last one again.
    if (kbc.output_full) {
        kbc.output_full = false;
        device.buffer_freed_at = clock_now();
        update_irq();
        pump();
    }
    return kbc.output;
}

uint8_t read_status(uint16_t) { return keyboard_peek_status(); }

void reply(uint8_t byte) {
    device.replies.push_back(byte);
    pump();
}

// A byte for the keyboard itself.  Its answers queue behind the output
// buffer like any scan code, so none is lost while the buffer is full.
void keyboard_command(uint8_t byte) {
    if (kbc.keyboard_awaits_data) {
        kbc.keyboard_awaits_data = false;
        reply(KBD_ACK);
        return;
    }
    switch (byte) {
    case KBD_SET_LEDS:
    case KBD_SET_TYPEMATIC:
        kbc.keyboard_awaits_data = true;
        reply(KBD_ACK);
        break;
    case KBD_ECHO:
        reply(KBD_ECHO);
        break;
    case KBD_IDENTIFY:
        reply(KBD_ACK);
        reply(KBD_ID_FIRST);
        reply(KBD_ID_SECOND);
        break;
    case KBD_RESET:
        device.codes.clear();
        reply(KBD_ACK);
        reply(KBD_SELF_TEST_PASSED);
        break;
    default:
        // Enable, disable, set defaults, resend and the rest: acknowledged.
        reply(KBD_ACK);
        break;
    }
}

void write_data(uint16_t, uint8_t value) {
    kbc.last_write_command = false;
    if (kbc.awaiting_data == CMD_WRITE_COMMAND_BYTE) {
        kbc.awaiting_data = 0;
        kbc.command_byte = value;
        update_irq();
        pump();
        return;
    }
    kbc.awaiting_data = 0;
    keyboard_command(value);
}

void write_command(uint16_t, uint8_t value) {
    kbc.last_write_command = true;
    kbc.awaiting_data = 0;
    switch (value) {
    case CMD_READ_COMMAND_BYTE:
        reply(kbc.command_byte);
        break;
    case CMD_WRITE_COMMAND_BYTE:
        kbc.awaiting_data = CMD_WRITE_COMMAND_BYTE;
        break;
    case CMD_SELF_TEST:
        reply(SELF_TEST_PASSED);
        break;
    case CMD_INTERFACE_TEST:
        reply(INTERFACE_OK);
        break;
    case CMD_DISABLE_KEYBOARD:
        kbc.command_byte |= KBC_COMMAND_DISABLE;
        break;
    case CMD_ENABLE_KEYBOARD:
        kbc.command_byte &= static_cast<uint8_t>(~KBC_COMMAND_DISABLE);
        pump();
        break;
    default:
        break;
    }
}

void append_make(std::vector<TimedScanCode>& out, uint8_t scan, bool extended, Nanoseconds delay) {
    if (extended) {
        out.push_back({delay, SCAN_EXTENDED});
        delay = KEY_BYTE_TIME;
    }
    out.push_back({delay, scan});
}

void append_stroke(std::vector<TimedScanCode>& out, const KeyStroke& stroke) {
    Nanoseconds delay = out.empty() ? 0 : KEY_GAP_TIME;
    if (stroke.modifiers & KEY_CTRL) {
        append_make(out, SCAN_CTRL, false, delay);
        delay = KEY_BYTE_TIME;
    }
    if (stroke.modifiers & KEY_ALT) {
        append_make(out, SCAN_ALT, false, delay);
        delay = KEY_BYTE_TIME;
    }
    if (stroke.modifiers & KEY_SHIFT) {
        append_make(out, SCAN_LEFT_SHIFT, false, delay);
        delay = KEY_BYTE_TIME;
    }
    append_make(out, stroke.scan, stroke.extended, delay);
    append_make(out, static_cast<uint8_t>(stroke.scan | SCAN_BREAK), stroke.extended, KEY_HOLD_TIME);
    if (stroke.modifiers & KEY_SHIFT) {
        append_make(out, SCAN_LEFT_SHIFT | SCAN_BREAK, false, KEY_BYTE_TIME);
    }
    if (stroke.modifiers & KEY_ALT) append_make(out, SCAN_ALT | SCAN_BREAK, false, KEY_BYTE_TIME);
    if (stroke.modifiers & KEY_CTRL) append_make(out, SCAN_CTRL | SCAN_BREAK, false, KEY_BYTE_TIME);
}

// A code above 7Fh: Alt held while its decimal digits are typed on the
// numeric keypad; the BIOS stores the character when Alt is let go.
void append_alt_keypad(std::vector<TimedScanCode>& out, uint8_t code) {
    append_make(out, SCAN_ALT, false, 0);
    const std::string digits = std::to_string(code);
    for (char digit : digits) {
        append_stroke(out, key_plain(key_layout_keypad_digit(static_cast<uint8_t>(digit - '0'))));
    }
    append_make(out, SCAN_ALT | SCAN_BREAK, false, KEY_GAP_TIME);
}

}  // namespace

std::vector<TimedScanCode> keyboard_scan_codes_for(const KeyboardInput& input) {
    std::vector<TimedScanCode> out;
    switch (input.kind) {
    case KeyboardInput::Kind::ScanCodes:
        for (uint8_t code : input.codes) out.push_back({out.empty() ? 0 : KEY_BYTE_TIME, code});
        break;
    case KeyboardInput::Kind::Stroke:
        append_stroke(out, input.stroke);
        break;
    case KeyboardInput::Kind::Character: {
        std::optional<KeyStroke> stroke = key_layout_stroke_for(input.character);
        if (!stroke) {
            append_alt_keypad(out, input.character);
            break;
        }
        // With Caps Lock on, a letter is typed without Shift for upper case.
        if (caps_lock_on() && key_layout_is_letter(stroke->scan) && !(stroke->modifiers & (KEY_CTRL | KEY_ALT))) {
            stroke->modifiers ^= KEY_SHIFT;
        }
        append_stroke(out, *stroke);
        break;
    }
    }
    return out;
}

void keyboard_reset() {
    kbc = Controller{};
    device = Device{};
    ports_map(KBC_DATA, 1, read_data, write_data);
    ports_map(KBC_STATUS, 1, read_status, write_command);
}

void keyboard_queue(KeyboardInput input) {
    device.inputs.push_back(std::move(input));
    pump();
}

bool keyboard_idle() {
    return device.inputs.empty() && device.codes.empty() && device.replies.empty() &&
           !kbc.output_full;
}

size_t keyboard_pending_inputs() { return device.inputs.size(); }

void keyboard_set_reader(const KeyboardReader* new_reader) { reader = new_reader; }

void keyboard_room_changed() {
    if (device.pump_event != NO_EVENT && device.codes.empty() && !device.inputs.empty() &&
        device.inputs.front().when_room) {
        clock_cancel(device.pump_event);
        device.pump_event = NO_EVENT;
    }
    pump();
}

uint8_t keyboard_peek_status() {
    uint8_t status = KBC_STATUS_UNLOCKED;
    if (kbc.output_full) status |= KBC_STATUS_OBF;
    if (kbc.command_byte & KBC_COMMAND_SYSTEM) status |= KBC_STATUS_SYSTEM;
    if (kbc.last_write_command) status |= KBC_STATUS_COMMAND;
    return status;
}

uint8_t keyboard_peek_output() { return kbc.output; }
uint8_t keyboard_command_byte() { return kbc.command_byte; }
uint64_t keyboard_codes_sent() { return device.codes_sent; }

}  // namespace vantor::pc
