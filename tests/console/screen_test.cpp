// The text screen through the BIOS services of dos_services.h and the
// console's teletype.
#include "console_fixture.h"

namespace {

void write_stdout(const std::string& text) {
    for (char c : text) dos_write_stdout(static_cast<uint8_t>(c));
}

class ScreenTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        dos_stdout_capture(/*console=*/true);
    }
};

TEST_F(ScreenTest, StartsBlankInLightGreyWithTheUnderlineCursor) {
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            ASSERT_EQ(screen.cells[row][column], (ScreenCell{' ', 0x07}));
        }
    }
    EXPECT_EQ(screen.cursor_start, 6);
    EXPECT_EQ(screen.cursor_end, 7);
    EXPECT_TRUE(screen_cursor_visible());
    bios_screen_startup();
    EXPECT_EQ(bios_startup_attribute(), 0x07);
}

TEST_F(ScreenTest, StandardOutputOnTheConsoleGoesThroughTheTeletype) {
    write_stdout("ab\rc\n\tx\by\a");
    EXPECT_EQ(screen_row_text(0).substr(0, 3), "cb ") << "CR returns to column 0";
    // A newline is a new line; the tab is blanks up to column 8; BS steps
    // back so y lands on x; BEL leaves the screen alone.
    EXPECT_EQ(screen_row_text(1).substr(0, 8), "        ");
    EXPECT_EQ(screen.cells[1][8].character, 'y');
    EXPECT_EQ(screen.cursor_row, 1);
    EXPECT_EQ(screen.cursor_column, 9);
    EXPECT_EQ(dos_stdout_captured(), "ab\rc\n\tx\by\a") << "captured as written";
}

TEST_F(ScreenTest, LongLinesWrapAndTheBottomRowScrollsInTheCursorCellsAttribute) {
    bios_set_cursor(0, 24);
    bios_write_cell(' ', 0x1E);
    write_stdout(std::string(80, 'w'));
    EXPECT_EQ(screen_row_text(23), std::string(80, 'w'));
    EXPECT_EQ(screen.cursor_row, 24);
    EXPECT_EQ(screen.cursor_column, 0);
    EXPECT_EQ(screen.cells[24][0], (ScreenCell{' ', 0x1E})) << "the new row takes the attribute at the cursor";
    EXPECT_EQ(screen.cells[23][0].attribute, 0x1E) << "teletype keeps a cell's attribute";
    EXPECT_EQ(screen.cells[23][1].attribute, 0x07);
    write_stdout("\x08\x08");
    EXPECT_EQ(screen.cursor_column, 0) << "backspace stops at column 0";
}

TEST_F(ScreenTest, CellWritesClearAndRestoreMode) {
    bios_screen_startup();
    bios_set_cursor(19, 0);
    bios_write_cell('J', 0x5B);
    EXPECT_EQ(screen.cells[0][19], (ScreenCell{'J', 0x5B}));
    uint8_t column = 0, row = 0;
    bios_get_cursor(&column, &row);
    EXPECT_EQ(column, 19) << "a cell write leaves the cursor";

    bios_set_cursor_lines(0x20, 0x00);
    EXPECT_FALSE(screen_cursor_visible());

    bios_clear_screen(0x1F);
    EXPECT_EQ(screen.cells[0][19], (ScreenCell{' ', 0x1F}));
    EXPECT_EQ(screen.cells[24][79], (ScreenCell{' ', 0x1F}));
    bios_get_cursor(&column, &row);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 0);

    bios_set_cursor(5, 5);
    bios_restore_mode();
    EXPECT_EQ(screen.cells[10][10], (ScreenCell{' ', 0x07}));
    EXPECT_EQ(screen.cursor_column, 0);
    EXPECT_EQ(screen.cursor_row, 0);
    EXPECT_TRUE(screen_cursor_visible()) << "the start-up cursor is back";
    EXPECT_EQ(screen.cursor_start, 6);
}

TEST_F(ScreenTest, StartUpAttributeIsTheOneAtTheCursor) {
    bios_set_cursor(3, 2);
    bios_write_cell('x', 0x1E);
    bios_screen_startup();
    EXPECT_EQ(bios_startup_attribute(), 0x1E);
}

TEST_F(ScreenTest, CursorOutsideTheScreenWritesNowhere) {
    bios_set_cursor(80, 30);
    bios_write_cell('x', 0x4F);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        EXPECT_EQ(screen_row_text(static_cast<uint8_t>(row)), std::string(80, ' '));
    }
}

TEST_F(ConsoleTest, RedirectedOutputLeavesTheScreenAlone) {
    write_stdout("hello");
    EXPECT_EQ(screen_row_text(0), std::string(80, ' '));
    EXPECT_EQ(dos_stdout_captured(), "hello");
}

TEST_F(ScreenTest, MachineResetGivesABlankScreenAgain) {
    write_stdout("text");
    bios_set_cursor_lines(0x20, 0);
    reset_console_machine();
    EXPECT_EQ(screen_row_text(0), std::string(80, ' '));
    EXPECT_TRUE(screen_cursor_visible());
}

}  // namespace
