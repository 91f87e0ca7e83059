// What the terminal's bytes become as keys.
#include "console_fixture.h"

namespace {

int emergencies = 0;
void count_emergency() { ++emergencies; }

std::vector<KeyboardInput> decode(std::string_view bytes) {
    TerminalKeyDecoder decoder;
    return decoder.decode(bytes, count_emergency);
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    KeyStroke stroke;
};

TEST(TerminalKeys, EscapeSequencesBecomeTheirKeys) {
    const DecodeCase cases[] = {
        {"up", "\x1b[A", key_grey(SCAN_UP)},
        {"left, application mode", "\x1bOD", key_grey(SCAN_LEFT)},
        {"F1", "\x1bOP", key_plain(SCAN_F1)},
        {"F5", "\x1b[15~", key_plain(SCAN_F1 + 4)},
        {"F12", "\x1b[24~", key_plain(SCAN_F12)},
        {"delete", "\x1b[3~", key_grey(SCAN_DELETE)},
        {"page down", "\x1b[6~", key_grey(SCAN_PAGE_DOWN)},
        {"ctrl right", "\x1b[1;5C", {SCAN_RIGHT, true, KEY_CTRL}},
        {"shift F3", "\x1b[1;2R", {SCAN_F1 + 2, false, KEY_SHIFT}},
        {"back-tab", "\x1b[Z", {SCAN_TAB, false, KEY_SHIFT}},
        {"alt x", "\x1bx", {0x2D, false, KEY_ALT}},
        {"backspace sends DEL", "\x7f", key_plain(SCAN_BACKSPACE)},
    };
    for (const auto& c : cases) {
        const auto inputs = decode(c.bytes);
        ASSERT_EQ(inputs.size(), 1u) << c.name;
        EXPECT_EQ(inputs[0].kind, KeyboardInput::Kind::Stroke) << c.name;
        EXPECT_EQ(inputs[0].stroke, c.stroke) << c.name;
    }
}

TEST(TerminalKeys, PlainBytesAndUtf8BecomeCharacters) {
    const auto inputs = decode("y\r\x03\x1b" "\xC3\xA9\xE2\x96\x91\xE2\x82\xAC");
    std::vector<int> characters;
    for (const auto& input : inputs) {
        ASSERT_EQ(input.kind, KeyboardInput::Kind::Character);
        characters.push_back(input.character);
    }
    // A lone ESC at the end is the Escape key; the euro sign has no key.
    EXPECT_EQ(characters, (std::vector<int>{'y', '\r', 0x03, 0x1B, 0x82, 0xB0}));
}

TEST(TerminalKeys, ThreeCtrlBackslashesInARowAreTheWayOut) {
    emergencies = 0;
    TerminalKeyDecoder decoder;
    decoder.decode("\x1c\x1cx\x1c", count_emergency);
    EXPECT_EQ(emergencies, 0);
    decoder.decode("\x1c", count_emergency);
    EXPECT_EQ(emergencies, 0);
    decoder.decode("\x1c", count_emergency);
    EXPECT_EQ(emergencies, 1);
}

}  // namespace
