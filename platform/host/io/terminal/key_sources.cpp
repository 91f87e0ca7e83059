#include "terminal/key_sources.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <optional>

#include "devices/key_layout.h"
#include "devices/cp437.h"
#include "terminal/terminal_guard.h"

namespace vantor::pc {

namespace {

enum class SourceKind { None, Script, Terminal, Stream };

struct Sources {
    SourceKind kind = SourceKind::None;
    bool ended = true;
    int fd = -1;
    TerminalKeyDecoder decoder;
};

Sources sources;
void (*interrupt_action)() = nullptr;

// The terminal's mode before raw mode, kept where a signal handler can
// reach it.
struct SavedTerminal {
    int fd = -1;
    bool saved = false;
    termios mode{};
};
SavedTerminal saved_terminal;

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t DEL = 0x7F;
constexpr uint8_t CTRL_BACKSLASH = 0x1C;
constexpr uint8_t CTRL_C = 0x03;
constexpr size_t READ_CHUNK = 4096;

void restore_terminal_mode() {
    if (saved_terminal.saved) tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.mode);
}

void begin_script() {
    if (sources.kind != SourceKind::Script) {
        keys_stop();
        sources.kind = SourceKind::Script;
    }
    sources.ended = false;
}

void queue_script(KeyboardInput input) {
    begin_script();
    keyboard_queue(std::move(input));
}

KeyboardInput character_input(uint8_t code, Nanoseconds not_before, bool when_room) {
    KeyboardInput input;
    input.kind = KeyboardInput::Kind::Character;
    input.character = code;
    input.not_before = not_before;
    input.when_room = when_room;
    return input;
}

KeyboardInput stroke_input(KeyStroke stroke, Nanoseconds not_before, bool when_room) {
    KeyboardInput input;
    input.kind = KeyboardInput::Kind::Stroke;
    input.stroke = stroke;
    input.not_before = not_before;
    input.when_room = when_room;
    return input;
}

void end_live_source() {
    if (sources.fd >= 0) clock_unwatch_fd(sources.fd);
    sources.ended = true;
}

void emergency_exit() {
    terminal_guard_emergency_exit(
        "vantor: stopped by three Ctrl-\\ (the modem may be left half-programmed; "
        "run the download again)",
        KEYS_EMERGENCY_EXIT_CODE);
}

// Reads what the live source has; its end (or a failure) ends the source.
void read_live_source() {
    char buffer[READ_CHUNK];
    ssize_t got = read(sources.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        end_live_source();
        return;
    }
    std::string_view bytes(buffer, static_cast<size_t>(got));
    const Nanoseconds now = clock_now();
    if (sources.kind == SourceKind::Stream) {
        for (char c : bytes) keyboard_queue(character_input(static_cast<uint8_t>(c), now, true));
        return;
    }
    for (auto& input : sources.decoder.decode(bytes, emergency_exit, interrupt_action)) {
        input.not_before = now;
        keyboard_queue(std::move(input));
    }
}

// The key of an escape sequence's final byte (and number, for "ESC [ n ~").
bool escape_key(char final, int number, KeyStroke& stroke) {
    struct Entry {
        char final;
        int number;
        uint8_t scan;
        bool grey;
    };
    static constexpr Entry ENTRIES[] = {
        {'A', 0, SCAN_UP, true},         {'B', 0, SCAN_DOWN, true},
        {'C', 0, SCAN_RIGHT, true},      {'D', 0, SCAN_LEFT, true},
        {'H', 0, SCAN_HOME, true},       {'F', 0, SCAN_END, true},
        {'P', 0, SCAN_F1, false},        {'Q', 0, SCAN_F1 + 1, false},
        {'R', 0, SCAN_F1 + 2, false},    {'S', 0, SCAN_F1 + 3, false},
        {'~', 1, SCAN_HOME, true},       {'~', 2, SCAN_INSERT, true},
        {'~', 3, SCAN_DELETE, true},     {'~', 4, SCAN_END, true},
        {'~', 5, SCAN_PAGE_UP, true},    {'~', 6, SCAN_PAGE_DOWN, true},
        {'~', 7, SCAN_HOME, true},       {'~', 8, SCAN_END, true},
        {'~', 11, SCAN_F1, false},       {'~', 12, SCAN_F1 + 1, false},
        {'~', 13, SCAN_F1 + 2, false},   {'~', 14, SCAN_F1 + 3, false},
        {'~', 15, SCAN_F1 + 4, false},   {'~', 17, SCAN_F1 + 5, false},
        {'~', 18, SCAN_F1 + 6, false},   {'~', 19, SCAN_F1 + 7, false},
        {'~', 20, SCAN_F1 + 8, false},   {'~', 21, SCAN_F1 + 9, false},
        {'~', 23, SCAN_F11, false},      {'~', 24, SCAN_F12, false},
    };
    if (final == 'Z') {  // back-tab
        stroke = KeyStroke{SCAN_TAB, false, KEY_SHIFT};
        return true;
    }
    for (const auto& entry : ENTRIES) {
        if (entry.final == final && entry.number == number) {
            stroke = KeyStroke{entry.scan, entry.grey, 0};
            return true;
        }
    }
    return false;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
uint8_t modifiers_of(int parameter) {
    if (parameter < 2) return 0;
    const int bits = parameter - 1;
    uint8_t modifiers = 0;
    if (bits & 1) modifiers |= KEY_SHIFT;
    if (bits & 2) modifiers |= KEY_ALT;
    if (bits & 4) modifiers |= KEY_CTRL;
    return modifiers;
}

size_t utf8_length(uint8_t lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

char32_t utf8_decode(std::string_view bytes) {
    const uint8_t lead = static_cast<uint8_t>(bytes[0]);
    char32_t c = bytes.size() == 2 ? (lead & 0x1F) : bytes.size() == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3F);
    return c;
}

}  // namespace

std::vector<KeyboardInput> TerminalKeyDecoder::decode(std::string_view bytes,
                                                      void (*on_emergency)(),
                                                      void (*on_interrupt)()) {
    std::vector<KeyboardInput> out;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (byte == CTRL_BACKSLASH) {
            if (++quit_presses >= KEYS_EMERGENCY_PRESSES) {
                quit_presses = 0;
                if (on_emergency != nullptr) on_emergency();
                return out;
            }
        } else {
            quit_presses = 0;
        }
        if (byte == CTRL_C && on_interrupt != nullptr) {
            on_interrupt();
            ++i;
            continue;
        }
        if (byte == ESC && i + 1 < bytes.size()) {
            const char kind = bytes[i + 1];
            if (kind == '[' || kind == 'O') {
                // Parameters "n" or "n;m", then a final byte.
                size_t j = i + 2;
                int numbers[2] = {0, 0};
                int count = 0;
                while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                    if (bytes[j] == ';') {
                        if (count < 1) ++count;
                    } else {
                        numbers[count] = numbers[count] * 10 + (bytes[j] - '0');
                    }
                    ++j;
                }
                if (j < bytes.size()) {
                    KeyStroke stroke{};
                    const char final = bytes[j];
                    const int number = final == '~' ? numbers[0] : 0;
                    const int modifier_parameter = final == '~' ? numbers[1] : (count ? numbers[1] : numbers[0]);
                    if (escape_key(final, number, stroke)) {
                        stroke.modifiers |= modifiers_of(modifier_parameter);
                        out.push_back(stroke_input(stroke, 0, false));
                    }
                    i = j + 1;  // an unknown sequence is dropped whole
                    continue;
                }
            } else if (static_cast<uint8_t>(kind) >= 0x20 && static_cast<uint8_t>(kind) < DEL) {
                // ESC and a character: the character with Alt (the meta key).
                std::optional<KeyStroke> stroke = key_layout_stroke_for(static_cast<uint8_t>(kind));
                if (stroke) {
                    stroke->modifiers = KEY_ALT;
                    out.push_back(stroke_input(*stroke, 0, false));
                }
                i += 2;
                continue;
            }
        }
        if (byte == DEL) {
            // Most terminals send DEL for the Backspace key.
            out.push_back(stroke_input(key_plain(SCAN_BACKSPACE), 0, false));
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            const size_t length = utf8_length(byte);
            if (length > 1 && i + length <= bytes.size()) {
                const int code = cp437_from_unicode(utf8_decode(bytes.substr(i, length)));
                if (code >= 0x80) out.push_back(character_input(static_cast<uint8_t>(code), 0, false));
                i += length;
                continue;
            }
            ++i;  // not UTF-8: no key
            continue;
        }
        out.push_back(character_input(byte, 0, false));
        ++i;
    }
    return out;
}

void key_sources_reset() {
    keys_stop();
    sources = Sources{};
}

void keys_type_at(Nanoseconds when, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        queue_script(character_input(static_cast<uint8_t>(text[i]), when, false));
    }
    begin_script();
}

void keys_press_at(Nanoseconds when, KeyStroke stroke) { queue_script(stroke_input(stroke, when, false)); }

void keys_scan_codes_at(Nanoseconds when, std::vector<uint8_t> codes) {
    KeyboardInput input;
    input.kind = KeyboardInput::Kind::ScanCodes;
    input.codes = std::move(codes);
    input.not_before = when;
    queue_script(std::move(input));
}

void keys_type_when_room(std::string_view text) {
    for (char c : text) queue_script(character_input(static_cast<uint8_t>(c), 0, true));
    begin_script();
}

void keys_press_when_room(KeyStroke stroke) { queue_script(stroke_input(stroke, 0, true)); }

void keys_end() {
    if (sources.kind == SourceKind::Script || sources.kind == SourceKind::None) sources.ended = true;
}

bool keys_from_terminal(int fd, std::string& error) {
    keys_stop();
    termios mode{};
    if (!isatty(fd) || tcgetattr(fd, &mode) != 0) {
        error = "standard input is not a terminal whose mode can be read";
        return false;
    }
    saved_terminal.fd = fd;
    saved_terminal.mode = mode;
    saved_terminal.saved = true;
    terminal_guard_add(restore_terminal_mode);
    // Raw input: every key as typed, no echo, no signals from Ctrl-C or
    // Ctrl-\ (they are keys for the PC), no flow control from Ctrl-S/Ctrl-Q,
    // reads that return at once.  Output processing is left alone.
    termios raw = mode;
    raw.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        error = std::string("cannot put the terminal in raw mode: ") + std::strerror(errno);
        restore_terminal_mode();
        saved_terminal.saved = false;
        terminal_guard_remove(restore_terminal_mode);
        return false;
    }
    sources.kind = SourceKind::Terminal;
    sources.ended = false;
    sources.fd = fd;
    sources.decoder = TerminalKeyDecoder{};
    clock_watch_fd(fd, read_live_source);
    return true;
}

void keys_from_stream(int fd) {
    keys_stop();
    sources.kind = SourceKind::Stream;
    sources.ended = false;
    sources.fd = fd;
    clock_watch_fd(fd, read_live_source);
}

void keys_set_interrupt_action(void (*action)()) { interrupt_action = action; }

void keys_stop() {
    if (sources.kind == SourceKind::Terminal || sources.kind == SourceKind::Stream) {
        if (!sources.ended) clock_unwatch_fd(sources.fd);
        sources.ended = true;
        sources.fd = -1;
    }
    if (saved_terminal.saved) {
        restore_terminal_mode();
        saved_terminal.saved = false;
        terminal_guard_remove(restore_terminal_mode);
    }
}

bool keys_may_come() { return !(sources.ended && keyboard_idle()); }

bool keys_waiting_on_input() {
    const bool live = sources.kind == SourceKind::Terminal || sources.kind == SourceKind::Stream;
    return live && !sources.ended && keyboard_idle();
}

}  // namespace vantor::pc
