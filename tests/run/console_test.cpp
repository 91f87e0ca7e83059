// The console operations: the five number conversions, output order, and
// the screen operations read back from the model screen.
#include <string>
#include <vector>

#include "base/console.h"
#include "base/dos_services.h"
#include "run/main_sequence.h"
#include "run_harness.h"

namespace {

struct FormatCase {
    const char* format;
    int32_t a;
    int32_t b;
    const char* text;
};

const std::vector<FormatCase> FORMAT_CASES = {
    {"plain text\n", 0, 0, "plain text\n"},
    {"Version %1d.%1d\n", 1, 8, "Version 1.8\n"},
    {"%1d", 0, 0, "0"},
    {"%1d", 123, 0, "123"},
    {"[%2d]", 2, 0, "[ 2]"},
    {"[%2d]", 15, 0, "[15]"},
    {"[%2d]", 255, 0, "[255]"},
    {"[%2d]", -3, 0, "[-3]"},
    {"(%02d)", 4, 0, "(04)"},
    {"(%02d)", 0, 0, "(00)"},
    {"(%02d)", 30, 0, "(30)"},
    {"(%02d)", 128, 0, "(128)"},
    {"(%02d)", -5, 0, "(-5)"},
    {"0x%3X", 0x2F8, 0, "0x2F8"},
    {"0x%3X", 0xF8, 0, "0x F8"},
    {"0x%3X", 0x8, 0, "0x  8"},
    {"0x%3X", 0xABCD, 0, "0xABCD"},
    {"%ld bps", 115200, 0, "115200 bps"},
    {"%ld", 2147483647, 0, "2147483647"},
    {"%ld", -2147483647 - 1, 0, "-2147483648"},
    {"%2d and %3X", 7, 0x3E8, " 7 and 3E8"},
    // Anything else with a '%' is text.
    {"100%", 0, 0, "100%"},
    {"%d %5d %x %s %%", 9, 9, "%d %5d %x %s %%"},
};

class ConsoleTest : public RunTest {};

TEST_F(ConsoleTest, FormattedOutputConvertsExactlyTheFiveConversions) {
    for (const FormatCase& row : FORMAT_CASES) {
        SCOPED_TRACE(row.format);
        dos_stdout_clear_capture();
        console_write_formatted(row.format, row.a, row.b);
        EXPECT_EQ(output(), row.text);
    }
}

TEST_F(ConsoleTest, StandardOutputAndDirectOutputKeepCallOrder) {
    console_write_text("  [");
    console_write_char(0xB0);
    console_direct_char(0xDB);
    console_write_char(0x08);
    console_direct_char(0xDB);
    console_write_line("]");
    console_write_char('\r');
    EXPECT_EQ(output(), "  [\xB0\xDB\x08\xDB]\n\r");
    // Every byte is on the screen already, without waiting for a newline.
    EXPECT_EQ(screen_line(1), "  [\xB0\xDB]");
}

TEST_F(ConsoleTest, ScreenWritesUseTheCurrentAttributeAtOneBasedPositions) {
    console_set_attribute(0x1E);
    console_move_cursor(79, 25);
    console_write_at_cursor("ab");
    EXPECT_EQ(screen.cells[24][78], (ScreenCell{'a', 0x1E}));
    EXPECT_EQ(screen.cells[24][79], (ScreenCell{'b', 0x1E}));

    console_move_cursor(1, 1);
    console_echo_char('Y');
    EXPECT_EQ(screen.cells[0][0], (ScreenCell{'Y', 0x1E}));
    EXPECT_EQ(screen.cursor_column, 1);
    EXPECT_EQ(screen.cursor_row, 0);
}

TEST_F(ConsoleTest, BackgroundReplacesOnlyItsThreeBits) {
    console_set_attribute(0x9E);  // blinking yellow on blue
    console_set_background(4);
    EXPECT_EQ(console_state.attribute, 0xCE);
    console_set_background(0);
    EXPECT_EQ(console_state.attribute, 0x8E);
}

TEST_F(ConsoleTest, ClearScreenFillsInTheCurrentAttributeAndHomesTheCursor) {
    console_write_line("something");
    console_move_cursor(40, 12);
    console_set_attribute(0x4F);
    console_clear_screen();
    for (int row = 0; row < vantor::pc::SCREEN_ROWS; ++row) {
        for (int column = 0; column < vantor::pc::SCREEN_COLUMNS; ++column) {
            ASSERT_EQ(screen.cells[row][column], (ScreenCell{' ', 0x4F})) << row << "," << column;
        }
    }
    EXPECT_EQ(screen.cursor_column, 0);
    EXPECT_EQ(screen.cursor_row, 0);
}

TEST_F(ConsoleTest, RestoreModeBringsBackTheStartUpAttribute) {
    // A screen left blue by whatever ran before the program.
    screen_clear(0x17);
    console_start();
    console_set_attribute(0x5B);
    console_restore_mode();
    EXPECT_EQ(console_state.attribute, 0x17);
}

TEST_F(ConsoleTest, CursorShapeHidesAndShowsTheUnderline) {
    console_set_cursor_shape(CURSOR_HIDDEN);
    EXPECT_FALSE(screen_cursor_visible());
    console_set_cursor_shape(CURSOR_UNDERLINE);
    EXPECT_TRUE(screen_cursor_visible());
    EXPECT_EQ(screen.cursor_start, SCREEN_CURSOR_START);
    EXPECT_EQ(screen.cursor_end, SCREEN_CURSOR_END);
}

TEST_F(ConsoleTest, KeysComeWithoutEchoAndExtendedKeysInTwoReads) {
    keys_type_when_room("a");
    keys_press_when_room(key_plain(SCAN_F1));
    keys_end();
    EXPECT_EQ(console_read_key(), 'a');
    EXPECT_EQ(console_read_key(), 0);
    EXPECT_EQ(console_read_key(), SCAN_F1);
    EXPECT_EQ(console_key_waiting(), 0);
    EXPECT_EQ(console_read_key(), DOS_NO_MORE_KEYS);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(screen_line(1), "");
}

TEST_F(ConsoleTest, CtrlBreakHandlerDiscardsWaitingKeysAndLetsTheProgramGoOn) {
    keys_type_when_room("abc");
    keys_end();
    // Let the keyboard type all three into the BIOS buffer.
    clock_run_until(clock_now() + NANOSECONDS_PER_SECOND);
    ASSERT_NE(console_key_waiting(), 0);
    EXPECT_NE(on_ctrl_break(), 0);
    EXPECT_EQ(console_key_waiting(), 0);
    EXPECT_EQ(console_read_key(), DOS_NO_MORE_KEYS);
}

}  // namespace
