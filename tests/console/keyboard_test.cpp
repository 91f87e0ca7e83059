// The 8042 and the keyboard, through ports 60h and 64h with the BIOS kept
// away (IRQ 1 masked at the 8259), and the scan codes each input becomes.
#include "console_fixture.h"
#include "devices/pic.h"
#include "devices/ports.h"
#include "devices/vectors.h"

using namespace vantor::pc;

namespace {

constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr uint8_t IRQ1_BIT = 0x02;

class KeyboardControllerTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        ports_out(PIC_MASK_PORT, pic_imr() | IRQ1_BIT);
    }
    static bool output_full() { return ports_in(KBC_STATUS) & KBC_STATUS_OBF; }
    // Waits for the next scan code and reads it from port 60h.
    static int next_code(Nanoseconds limit = SECOND) {
        if (!run_until(output_full, limit)) return -1;
        return ports_in(KBC_DATA);
    }
};

TEST_F(KeyboardControllerTest, KeyPressAndReleaseAreTwoScanCodesEachHeldUntilRead) {
    EXPECT_EQ(ports_in(KBC_STATUS), KBC_STATUS_UNLOCKED | KBC_STATUS_SYSTEM);
    keys_type_at(0, "a");
    ASSERT_TRUE(run_until(output_full, SECOND));
    EXPECT_EQ(ports_in(KBC_STATUS), KBC_STATUS_UNLOCKED | KBC_STATUS_SYSTEM | KBC_STATUS_OBF);
    EXPECT_TRUE(pic_irr() & IRQ1_BIT);

    // Nothing unread is overwritten: the keyboard waits for the read.
    clock_run_for(500 * MS);
    EXPECT_EQ(keyboard_codes_sent(), 1u);
    EXPECT_EQ(ports_in(KBC_DATA), 0x1E);
    EXPECT_FALSE(output_full());

    const Nanoseconds pressed = clock_now();
    EXPECT_EQ(next_code(), 0x9E);
    EXPECT_GE(clock_now() - pressed, KEY_BYTE_TIME);

    clock_run_for(SECOND);
    EXPECT_FALSE(output_full());
    EXPECT_TRUE(keyboard_idle());
    EXPECT_EQ(keyboard_codes_sent(), 2u);
}

// Reading port 60h drops IRQ 1, so every scan code is a new edge for the
// edge-triggered 8259 and reaches INT 09h on its own.
TEST_F(ConsoleTest, EveryScanCodeRaisesItsOwnInterrupt) {
    std::vector<int> codes;
    const FarPointer hook = far_address(0x2000, 0x0000);
    vectors_register_code(hook, "test INT 09h", [&codes] {
        codes.push_back(ports_in(KBC_DATA));
        ports_out(0x20, 0x20);
    });
    vectors_set(0x09, hook);
    keys_type_at(0, "ab");
    ASSERT_TRUE(run_until(keyboard_idle, SECOND));
    EXPECT_EQ(codes, (std::vector<int>{0x1E, 0x9E, 0x30, 0xB0}));
}

TEST_F(KeyboardControllerTest, ControllerCommandsAnswerThroughTheOutputBuffer) {
    ports_out(KBC_STATUS, 0x20);  // read the command byte
    EXPECT_TRUE(ports_in(KBC_STATUS) & KBC_STATUS_COMMAND);
    EXPECT_EQ(next_code(), KBC_COMMAND_STARTUP);

    ports_out(KBC_STATUS, 0xAA);  // self test
    EXPECT_EQ(next_code(), 0x55);

    ports_out(KBC_DATA, 0xEE);    // keyboard echo
    EXPECT_FALSE(ports_in(KBC_STATUS) & KBC_STATUS_COMMAND);
    EXPECT_EQ(next_code(), 0xEE);

    ports_out(KBC_DATA, 0xED);    // set LEDs: acknowledged twice, command and data
    EXPECT_EQ(next_code(), 0xFA);
    ports_out(KBC_DATA, 0x02);
    EXPECT_EQ(next_code(), 0xFA);
}

TEST_F(KeyboardControllerTest, DisabledKeyboardKeepsItsKeysUntilEnabled) {
    ports_out(KBC_STATUS, 0xAD);
    keys_type_at(0, "a");
    clock_run_for(SECOND);
    EXPECT_FALSE(output_full());
    ports_out(KBC_STATUS, 0xAE);
    EXPECT_EQ(next_code(), 0x1E);
    EXPECT_EQ(next_code(), 0x9E);
}

TEST_F(KeyboardControllerTest, CommandByteWithoutInterruptBitRaisesNoIrq) {
    ports_out(KBC_STATUS, 0x60);
    ports_out(KBC_DATA, KBC_COMMAND_STARTUP & ~KBC_COMMAND_INTERRUPT);
    keys_type_at(0, "a");
    ASSERT_TRUE(run_until(output_full, SECOND));
    EXPECT_FALSE(pic_irr() & IRQ1_BIT);
    EXPECT_EQ(keyboard_command_byte(), KBC_COMMAND_STARTUP & ~KBC_COMMAND_INTERRUPT);
}

TEST_F(KeyboardControllerTest, ScriptedKeysStartNoSoonerThanTheirTime) {
    keys_type_at(2 * SECOND, "a");
    ASSERT_TRUE(run_until(output_full, 3 * SECOND));
    EXPECT_GE(clock_now(), 2 * SECOND);
    EXPECT_LT(clock_now(), 2 * SECOND + 10 * MS);
}

struct ScanCase {
    const char* name;
    KeyboardInput input;
    std::vector<uint8_t> codes;
};

KeyboardInput character(uint8_t c) {
    KeyboardInput input;
    input.character = c;
    return input;
}
KeyboardInput stroke(KeyStroke s) {
    KeyboardInput input;
    input.kind = KeyboardInput::Kind::Stroke;
    input.stroke = s;
    return input;
}

TEST_F(ConsoleTest, EachInputBecomesTheScanCodesOfItsKeys) {
    const ScanCase cases[] = {
        {"letter", character('a'), {0x1E, 0x9E}},
        {"capital", character('A'), {0x2A, 0x1E, 0x9E, 0xAA}},
        {"ctrl-c", character(0x03), {0x1D, 0x2E, 0xAE, 0x9D}},
        {"enter", character('\r'), {0x1C, 0x9C}},
        {"line feed is ctrl-enter", character('\n'), {0x1D, 0x1C, 0x9C, 0x9D}},
        {"grey up", stroke(key_grey(SCAN_UP)), {0xE0, 0x48, 0xE0, 0xC8}},
        {"ctrl-break", stroke(KEY_CTRL_BREAK), {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
        {"shade by alt and keypad 1 7 6", character(0xB0),
         {0x38, 0x4F, 0xCF, 0x47, 0xC7, 0x4D, 0xCD, 0xB8}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> codes;
        for (const auto& timed : keyboard_scan_codes_for(c.input)) codes.push_back(timed.code);
        EXPECT_EQ(codes, c.codes) << c.name;
    }
}

TEST_F(ConsoleTest, AKeyIsHeldDownForTheHoldTimeBeforeItsRelease) {
    const auto codes = keyboard_scan_codes_for(character('A'));
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes[0].delay, 0u);
    EXPECT_EQ(codes[1].delay, KEY_BYTE_TIME);
    EXPECT_EQ(codes[2].delay, KEY_HOLD_TIME);
    EXPECT_EQ(codes[3].delay, KEY_BYTE_TIME);
}

}  // namespace
