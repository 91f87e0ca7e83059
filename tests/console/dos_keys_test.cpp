// Key reads through DOS: the whole road from the key source through the
// 8042, INT 09h and the BIOS ring, with Ctrl-C and Ctrl-Break dispatched
// to INT 23h.
#include <unistd.h>

#include "console_fixture.h"
#include "devices/keyboard.h"
#include "devices/memory.h"

using namespace vantor::pc;

namespace {

int handler_calls = 0;
int handler_result = 1;
int keys_seen_by_handler = 0;

// Like the program's handler: takes every waiting key, then answers.
int counting_handler() {
    ++handler_calls;
    while (dos_key_waiting()) {
        dos_read_key();
        ++keys_seen_by_handler;
    }
    return handler_result;
}

class DosKeysTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        handler_calls = 0;
        handler_result = 1;
        keys_seen_by_handler = 0;
    }
};

TEST_F(DosKeysTest, AScriptedKeyReachesTheKeyReadThroughTheKeyboard) {
    keys_type_at(100 * MS, "y");
    keys_end();
    EXPECT_EQ(dos_key_waiting(), 0);
    EXPECT_EQ(dos_read_key(), 'y');
    EXPECT_GE(clock_now(), 100 * MS);
    EXPECT_EQ(keyboard_codes_sent(), 1u) << "the read returns on the press";
    EXPECT_EQ(dos_read_key(), DOS_NO_MORE_KEYS);
    EXPECT_EQ(keyboard_codes_sent(), 2u);
}

TEST_F(DosKeysTest, KeyWaitingTakesNoKey) {
    keys_type_at(0, "q");
    ASSERT_TRUE(run_until(bios_keyboard_has_key, SECOND));
    EXPECT_NE(dos_key_waiting(), 0);
    EXPECT_NE(dos_key_waiting(), 0);
    EXPECT_EQ(dos_read_key(), 'q');
    EXPECT_EQ(dos_key_waiting(), 0);
}

TEST_F(DosKeysTest, AnExtendedKeyGivesZeroThenItsScanCode) {
    keys_press_at(0, key_plain(SCAN_F1));
    keys_press_at(0, key_grey(SCAN_UP));
    keys_press_at(0, KeyStroke{0x15, false, KEY_ALT});  // Alt-Y is no Y
    keys_end();
    EXPECT_EQ(dos_read_key(), 0);
    EXPECT_NE(dos_key_waiting(), 0) << "the scan code still waits";
    EXPECT_EQ(dos_read_key(), SCAN_F1);
    EXPECT_EQ(dos_read_key(), 0);
    EXPECT_EQ(dos_read_key(), SCAN_UP);
    EXPECT_EQ(dos_read_key(), 0);
    EXPECT_EQ(dos_read_key(), 0x15);
    EXPECT_EQ(dos_read_key(), DOS_NO_MORE_KEYS);
}

TEST_F(DosKeysTest, CtrlCAtAKeyReadRunsTheHandlerAndTheReadGoesOn) {
    dos_set_break_checking(0);  // function 08h checks whatever BREAK says
    dos_set_break_handler(counting_handler);
    keys_type_at(0, "\x03" "n");
    keys_end();
    EXPECT_EQ(dos_read_key(), 'n');
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(dos_break_dispatches(), 1u);
    // DOS shows ^C on the console, not in the redirected output.
    EXPECT_EQ(screen_row_text(0).substr(0, 2), "^C");
    EXPECT_EQ(screen.cursor_row, 1);
    EXPECT_EQ(dos_stdout_captured(), "");
}

TEST_F(DosKeysTest, CtrlCWaitingAtAKeyTestIsDispatchedToo) {
    dos_set_break_handler(counting_handler);
    keys_type_at(0, "\x03");
    ASSERT_TRUE(run_until(bios_keyboard_has_key, SECOND));
    EXPECT_EQ(dos_key_waiting(), 0);
    EXPECT_EQ(handler_calls, 1);
}

TEST_F(DosKeysTest, CtrlBreakIsDispatchedAtTheNextReadAndItsKeyZeroTaken) {
    dos_set_break_handler(counting_handler);
    keys_type_at(0, "ab");
    keys_press_at(0, KEY_CTRL_BREAK);
    keys_type_at(0, "z");
    keys_end();
    // Let the keyboard deliver the break before the read begins.
    ASSERT_TRUE(run_until([] { return keyboard_pending_inputs() == 1; }, 5 * SECOND));
    ASSERT_TRUE(run_until([] { return memory_read8(BDA_BREAK_FLAG) != 0; }, 5 * SECOND));
    EXPECT_EQ(dos_read_key(), 'z') << "a and b went with the break, key 0000h to DOS";
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(keys_seen_by_handler, 0);
}

TEST_F(DosKeysTest, InsideTheHandlerCtrlCIsJustACharacter) {
    dos_set_break_handler(counting_handler);
    keys_type_at(0, "\x03");
    ASSERT_TRUE(run_until([] { return bios_keyboard_count() == 1; }, SECOND));
    keys_type_at(0, "\x03");
    ASSERT_TRUE(run_until([] { return keyboard_idle(); }, SECOND));
    // The first Ctrl-C is dispatched; the handler finds the second one and
    // reads it as the character 03h.
    keys_type_at(0, "k");
    keys_end();
    EXPECT_EQ(dos_read_key(), 'k');
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(keys_seen_by_handler, 1);
}

TEST_F(DosKeysTest, NoKeySourceMeansNoMoreKeysAtOnce) {
    const Nanoseconds before = clock_now();
    EXPECT_EQ(dos_read_key(), DOS_NO_MORE_KEYS);
    EXPECT_EQ(clock_now(), before);
}

TEST_F(DosKeysTest, EndedStandardInputGivesNoMoreKeys) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Every byte a key, beyond what one BIOS ring holds.
    std::string bytes;
    for (int c = 1; c < 0x100; ++c) {
        if (c != 0x03) bytes += static_cast<char>(c);
    }
    ASSERT_EQ(write(pipe_fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(pipe_fds[1]);
    keys_from_stream(pipe_fds[0]);

    std::string read;
    for (;;) {
        const int16_t key = dos_read_key();
        if (key == DOS_NO_MORE_KEYS) break;
        read += static_cast<char>(key);
        if (key == 0) read += static_cast<char>(dos_read_key());
    }
    close(pipe_fds[0]);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(bios_keyboard_dropped(), 0u);
    EXPECT_EQ(dos_read_key(), DOS_NO_MORE_KEYS);
}

TEST_F(DosKeysTest, AKeyReadEnablesInterruptsAndGivesTheCallerItsFlagBack) {
    keys_type_at(0, "i");
    keys_end();
    cpu_set_interrupt_flag(false);
    EXPECT_EQ(dos_read_key(), 'i');
    EXPECT_FALSE(cpu_interrupt_flag());
}

}  // namespace
