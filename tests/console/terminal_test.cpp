// The model screen drawn on a terminal: what the terminal receives.
#include "console_fixture.h"
#include "terminal/terminal.h"

using namespace vantor::pc;

namespace {

class TerminalTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        dos_stdout_capture(/*console=*/true);
        attach(Cp437Output::Utf8);
    }
    void TearDown() override { terminal_detach(); }
    void attach(Cp437Output form) {
        drawn.clear();
        terminal_attach_sink([this](std::string_view bytes) { drawn += bytes; }, form);
    }
    std::string take() {
        std::string out = drawn;
        drawn.clear();
        return out;
    }
    std::string drawn;
};

void write_stdout(const std::string& text) {
    for (char c : text) dos_write_stdout(static_cast<uint8_t>(c));
}

TEST_F(TerminalTest, LineModeRepeatsOutputWithMovesThatDoNotDependOnTheTerminal) {
    write_stdout("OK\n");
    // The newline is CR and index (ESC D: down one row, scrolling at the
    // bottom), which no output setting of the terminal changes.
    EXPECT_EQ(take(), "\x1b[0mOK\r\x1b" "D");
    write_stdout("\xB0\xDB");
    EXPECT_EQ(take(), "\u2591\u2588");
    write_stdout("\x08");
    EXPECT_EQ(take(), "\b");
    EXPECT_FALSE(terminal_in_screen_mode());
}

// A host line while the program draws a progress bar: the terminal goes to
// a fresh line, the host's line is written there, and the bar is drawn
// again below it with the cursor where the model has it.
TEST_F(TerminalTest, AHostNoticeStartsOnAFreshLineAndTheProgramsLineIsDrawnAgain) {
    write_stdout("  \xB0\xB0\xB0\x08\x08\xDB");
    take();
    std::string order;
    terminal_notice([&] { order = drawn; drawn += "<notice>"; });
    EXPECT_EQ(order, "\x1b[0m\r\n") << "a fresh line before the notice";
    // The bar with its filled cell, the cursor back on the cell after it.
    EXPECT_EQ(take(), "\x1b[0m\r\n<notice>\x1b[0m  \u2591\u2588\u2591\x1b[5G");
    write_stdout("\xDB");
    EXPECT_EQ(take(), "\u2588");

    // At the start of an empty line nothing is moved.
    write_stdout("\n");
    take();
    terminal_notice([&] { drawn += "<notice>"; });
    EXPECT_EQ(take(), "\x1b[0m<notice>");
}

TEST_F(TerminalTest, LineModeCellWriteDrawsInColourAndStepsBack) {
    write_stdout("Y/N : ");
    take();
    bios_write_cell('Y', 0x4F);
    EXPECT_EQ(take(), "\x1b[0;97;41mY\x1b[7G");
    bios_set_cursor(7, 0);
    EXPECT_EQ(take(), "\x1b[8G");
    bios_set_cursor_lines(0x20, 0);
    EXPECT_EQ(take(), "\x1b[?25l");
    bios_set_cursor_lines(6, 7);
    EXPECT_EQ(take(), "\x1b[?25h");
}

TEST_F(TerminalTest, LineModeWrapAtColumn80IsExplicit) {
    write_stdout(std::string(79, '-'));
    take();
    write_stdout("|");
    EXPECT_EQ(take(), "|\r\x1b" "D");
}

TEST_F(TerminalTest, ClearingTheScreenTakesTheWholeTerminalAndDrawsOnlyChanges) {
    bios_clear_screen(0x07);
    const std::string first = take();
    EXPECT_TRUE(terminal_in_screen_mode());
    EXPECT_NE(first.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("\x1b[25;1H"), std::string::npos) << "every row drawn";
    EXPECT_TRUE(first.ends_with("\x1b[1;1H\x1b[?25h")) << "the cursor back home, shown";

    bios_set_cursor(19, 0);
    take();
    bios_write_cell('J', 0x5B);
    // Only the changed cell, then the cursor back where the model has it.
    EXPECT_EQ(take(), "\x1b[0;96;45mJ\x1b[1;20H");

    bios_set_cursor(0, 3);
    EXPECT_EQ(take(), "\x1b[4;1H");
    write_stdout("\xDB");
    EXPECT_EQ(take(), "\x1b[0;37;40m\u2588") << "the cursor is where the terminal's went";
}

TEST_F(TerminalTest, RawCodePageBytesWhenAsked) {
    attach(Cp437Output::Raw);
    write_stdout("\xB0\x01");
    EXPECT_EQ(take(), "\x1b[0m\xB0?");
}

TEST_F(TerminalTest, DetachLeavesColoursResetCursorShownOnAFreshLine) {
    write_stdout("abc");
    bios_set_cursor_lines(0x20, 0);
    take();
    terminal_detach();
    EXPECT_EQ(take(), "\x1b[0m\x1b[?25h\r\n");
    EXPECT_FALSE(terminal_attached());
}

TEST_F(TerminalTest, LeavingScreenModePutsThePromptOnALineOfItsOwn) {
    bios_clear_screen(0x07);
    write_stdout(" OK\n");
    take();
    terminal_detach();
    EXPECT_EQ(take(), "\x1b[0m\x1b[2;1H") << "the cursor already starts a line";
    attach(Cp437Output::Utf8);
    bios_clear_screen(0x07);
    write_stdout("ab");
    take();
    terminal_detach();
    EXPECT_EQ(take(), "\x1b[0m\x1b[1;3H\r\n");
}

TEST(TerminalColours, AttributesBecomeAnsiColours) {
    EXPECT_EQ(terminal_sgr(0x07), "\x1b[0;37;40m");
    EXPECT_EQ(terminal_sgr(0x0E), "\x1b[0;93;40m");  // yellow: bright brown
    EXPECT_EQ(terminal_sgr(0x5B), "\x1b[0;96;45m");  // light cyan on magenta
    EXPECT_EQ(terminal_sgr(0x9F), "\x1b[0;97;44;5m"); // blinking white on blue
}

}  // namespace
