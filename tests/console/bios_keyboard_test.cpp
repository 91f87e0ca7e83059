// The BIOS's INT 09h on IRQ 1: scan codes become key words in the 16-slot
// ring at 0040:001E, with the shift states followed.
#include <string>

#include "console_fixture.h"
#include "devices/memory.h"
#include "devices/vectors.h"

using namespace vantor::pc;

namespace {

std::vector<uint16_t> take_all() {
    std::vector<uint16_t> words;
    while (auto word = bios_keyboard_take()) words.push_back(*word);
    return words;
}

struct WordCase {
    const char* name;
    KeyStroke stroke;
    uint16_t word;
};

TEST_F(ConsoleTest, KeysBecomeTheirBiosKeyWords) {
    const WordCase strokes[] = {
        {"a", key_plain(0x1E), 0x1E61},
        {"shift a", {0x1E, false, KEY_SHIFT}, 0x1E41},
        {"ctrl c", {0x2E, false, KEY_CTRL}, 0x2E03},
        {"alt x", {0x2D, false, KEY_ALT}, 0x2D00},
        {"shift 1", {0x02, false, KEY_SHIFT}, 0x0221},
        {"enter", key_plain(SCAN_ENTER), 0x1C0D},
        {"escape", key_plain(SCAN_ESCAPE), 0x011B},
        {"backspace", key_plain(SCAN_BACKSPACE), 0x0E08},
        {"F1", key_plain(SCAN_F1), 0x3B00},
        {"shift F1", {SCAN_F1, false, KEY_SHIFT}, 0x5400},
        {"F12", key_plain(SCAN_F12), 0x8600},
        {"keypad up, num lock off", key_plain(SCAN_UP), 0x4800},
        {"grey up", key_grey(SCAN_UP), 0x48E0},
        {"grey delete", key_grey(SCAN_DELETE), 0x53E0},
        {"keypad enter", key_grey(SCAN_ENTER), 0xE00D},
    };
    for (const auto& c : strokes) keys_press_at(0, c.stroke);
    ASSERT_TRUE(run_until(keyboard_idle, 10 * SECOND));
    const auto words = take_all();
    ASSERT_EQ(words.size(), std::size(strokes));
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i], strokes[i].word) << strokes[i].name;
    }
    EXPECT_EQ(memory_read8(BDA_KEYBOARD_FLAGS) & 0x0F, 0) << "every modifier was let go";
}

TEST_F(ConsoleTest, CharactersAboveAsciiAreTypedWithAltAndTheKeypad) {
    keys_type_at(0, "\xB0\xDB\xE0");
    ASSERT_TRUE(run_until(keyboard_idle, 10 * SECOND));
    EXPECT_EQ(take_all(), (std::vector<uint16_t>{0x00B0, 0x00DB, 0x00E0}));
}

TEST_F(ConsoleTest, CapsLockShiftsLettersOnlyAndTypedTextStaysAsWritten) {
    keys_press_at(0, key_plain(SCAN_CAPS_LOCK));
    keys_press_at(0, key_plain(0x1E));           // the a key
    keys_press_at(0, key_plain(0x02));           // the 1 key
    keys_type_at(0, "aB1");
    ASSERT_TRUE(run_until(keyboard_idle, 10 * SECOND));
    EXPECT_TRUE(memory_read8(BDA_KEYBOARD_FLAGS) & KEYFLAG_CAPS_LOCK);
    EXPECT_EQ(take_all(), (std::vector<uint16_t>{0x1E41, 0x0231, 0x1E61, 0x3042, 0x0231}));
}

TEST_F(ConsoleTest, NumLockTurnsTheKeypadIntoDigits) {
    keys_press_at(0, key_plain(SCAN_NUM_LOCK));
    keys_press_at(0, key_plain(SCAN_UP));
    keys_press_at(0, key_grey(SCAN_UP));  // the grey arrows stay arrows
    ASSERT_TRUE(run_until(keyboard_idle, 10 * SECOND));
    EXPECT_EQ(take_all(), (std::vector<uint16_t>{0x4838, 0x48E0}));
}

TEST_F(ConsoleTest, SeventeenKeysOverflowTheRingWhichHoldsFifteen) {
    const std::string keys = "abcdefghijklmnopq";
    keys_type_at(0, keys);
    ASSERT_TRUE(run_until(keyboard_idle, 10 * SECOND));
    EXPECT_EQ(bios_keyboard_count(), KEYBOARD_BUFFER_KEYS);
    EXPECT_FALSE(bios_keyboard_has_room());
    EXPECT_EQ(bios_keyboard_dropped(), 2u);
    std::string kept;
    for (uint16_t word : take_all()) kept += static_cast<char>(word & 0xFF);
    EXPECT_EQ(kept, keys.substr(0, KEYBOARD_BUFFER_KEYS));
}

TEST_F(ConsoleTest, KeysThatWaitForRoomAreNeverDropped) {
    const std::string keys = "the quick brown fox jumps over";
    keys_type_when_room(keys);
    keys_end();
    std::string read;
    // A slow reader: one key taken now and then.
    while (keys_may_come() || bios_keyboard_has_key()) {
        clock_run_for(400 * MS);
        if (auto word = bios_keyboard_take()) read += static_cast<char>(*word & 0xFF);
    }
    EXPECT_EQ(read, keys);
    EXPECT_EQ(bios_keyboard_dropped(), 0u);
}

TEST_F(ConsoleTest, CtrlBreakEmptiesTheRingCallsInt1BhAndStoresKeyZero) {
    int int1b_calls = 0;
    const FarPointer hook = far_address(0x2000, 0x0010);
    vectors_register_code(hook, "test INT 1Bh", [&int1b_calls] { ++int1b_calls; });
    vectors_set(CTRL_BREAK_VECTOR, hook);
    keys_type_at(0, "xy");
    keys_press_at(0, KEY_CTRL_BREAK);
    ASSERT_TRUE(run_until(keyboard_idle, 10 * SECOND));
    EXPECT_EQ(int1b_calls, 1);
    EXPECT_TRUE(memory_read8(BDA_BREAK_FLAG) & 0x80);
    EXPECT_EQ(take_all(), (std::vector<uint16_t>{0x0000}));
}

TEST_F(ConsoleTest, RingPointersAreBiosDataAreaWordsFrom001Eh) {
    EXPECT_EQ(memory_read16(BDA_KEYBOARD_HEAD), 0x001E);
    EXPECT_EQ(memory_read16(BDA_KEYBOARD_TAIL), 0x001E);
    EXPECT_EQ(memory_read16(BDA_KEYBOARD_BUFFER_START), 0x001E);
    EXPECT_EQ(memory_read16(BDA_KEYBOARD_BUFFER_END), 0x003E);
    EXPECT_EQ(vectors_get(KEYBOARD_VECTOR), BIOS_KEYBOARD_ENTRY);
    keys_type_at(0, "a");
    ASSERT_TRUE(run_until(keyboard_idle, SECOND));
    EXPECT_EQ(memory_read16(BDA_KEYBOARD_TAIL), 0x0020);
    EXPECT_EQ(memory_read16(0x41E), 0x1E61);
}

}  // namespace
