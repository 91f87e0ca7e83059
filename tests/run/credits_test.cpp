// The credits screen of /JOX, read back from the model screen while it
// waits for its key, and the screen it leaves behind.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "base/status.h"
#include "run_harness.h"

namespace {

// The screen before the program starts: blue, so that the start-up
// attribute is not the model's power-on grey on black.
constexpr uint8_t STARTUP_ATTRIBUTE = 0x1E;
// The credits screen is cleared with the background made black.
constexpr uint8_t CLEARED_ATTRIBUTE = 0x0E;

constexpr Nanoseconds SNAPSHOT_AT = 2 * NANOSECONDS_PER_SECOND;
constexpr Nanoseconds KEY_AT = 3 * NANOSECONDS_PER_SECOND;

constexpr KeyStroke KEY_CTRL_C = KeyStroke{0x2E, false, KEY_CTRL};

struct Placed {
    uint8_t column;  // from 1
    uint8_t row;     // from 1
    uint8_t attribute;
};

class CreditsTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        screen_clear(STARTUP_ATTRIBUTE);
        clock_schedule(SNAPSHOT_AT, [this] { shown = screen; });
    }

    // The cells of the shown screen from a position up to the last
    // non-blank one of the row, as text; each cell's attribute is checked.
    std::string text_at(const Placed& at) {
        const ScreenCell* row = shown.cells[at.row - 1];
        int last = SCREEN_COLUMNS - 1;
        while (last >= 0 && row[last].character == ' ') --last;
        std::string text;
        for (int column = at.column - 1; column <= last; ++column) {
            EXPECT_EQ(row[column].attribute, at.attribute)
                << "row " << int(at.row) << " column " << column + 1;
            text += static_cast<char>(row[column].character);
        }
        return text;
    }

    // Every cell of the shown screen outside the given rows is blank in
    // `attribute`.
    void expect_blank_except(std::initializer_list<int> rows, uint8_t attribute) {
        for (int row = 1; row <= SCREEN_ROWS; ++row) {
            if (std::find(rows.begin(), rows.end(), row) != rows.end()) continue;
            for (int column = 0; column < SCREEN_COLUMNS; ++column) {
                ASSERT_EQ(shown.cells[row - 1][column], (ScreenCell{' ', attribute}))
                    << "row " << row << " column " << column + 1;
            }
        }
    }

    TextScreen shown{};
};

TEST_F(CreditsTest, ShowsEveryLineAtItsPlaceInItsColours) {
    keys_type_at(KEY_AT, "x");
    keys_end();
    const ProgramOutcome outcome = run_vantor({"/JOX"});

    EXPECT_EQ(text_at({20, 1, 0x5B}), "Joxtel Modem Software Downloader");
    EXPECT_EQ(shown.cells[0][18], (ScreenCell{' ', CLEARED_ATTRIBUTE}));
    // The version's blanks are part of its red bar.
    EXPECT_EQ(text_at({33, 2, 0x4F}), " Version 1.81");
    EXPECT_EQ(shown.cells[1][45], (ScreenCell{' ', 0x4F}));
    EXPECT_EQ(shown.cells[1][46], (ScreenCell{' ', CLEARED_ATTRIBUTE}));

    const std::string notice = text_at({8, 4, 0x0F});
    EXPECT_NE(notice.find("Joxtel"), std::string::npos) << notice;
    EXPECT_NE(notice.find("1994"), std::string::npos) << notice;
    EXPECT_NE(notice.find("1998"), std::string::npos) << notice;

    const Placed credits[] = {{2, 7, 0x0E}, {2, 9, 0x02}, {2, 11, 0x0C}, {2, 13, 0x0F},
                              {2, 15, 0x0D}};
    for (const Placed& at : credits) {
        SCOPED_TRACE(int(at.row));
        const std::string line = text_at(at);
        // A role from column 2, the colons one above the other in column
        // 57, then a name.
        ASSERT_GT(line.size(), 58u) << line;
        EXPECT_NE(line[0], ' ') << line;
        EXPECT_EQ(line.substr(55, 2), ": ") << line;
        EXPECT_NE(line[57], ' ') << line;
        EXPECT_EQ(shown.cells[at.row - 1][0], (ScreenCell{' ', CLEARED_ATTRIBUTE}));
    }

    EXPECT_EQ(text_at({2, 25, 0x07}), "Hit any key...");
    expect_blank_except({1, 2, 4, 7, 9, 11, 13, 15, 25}, CLEARED_ATTRIBUTE);

    EXPECT_EQ(outcome.exit_code, ST_STOP_OK);
    EXPECT_EQ(output(), " OK\n");
}

TEST_F(CreditsTest, LeavesTheScreenEmptyInTheStartUpAttribute) {
    keys_type_at(KEY_AT, "x");
    keys_end();
    run_vantor({"/jox"});

    // " OK" is all the run wrote after the credits.
    shown = screen;
    EXPECT_EQ(screen_line(1), " OK");
    EXPECT_EQ(shown.cells[0][3], (ScreenCell{' ', STARTUP_ATTRIBUTE}));
    expect_blank_except({1}, STARTUP_ATTRIBUTE);
}

TEST_F(CreditsTest, CtrlCWhileWaitingIsAbsorbed) {
    keys_press_at(NANOSECONDS_PER_SECOND, KEY_CTRL_C);
    keys_type_at(KEY_AT, "x");
    keys_end();
    const ProgramOutcome outcome = run_vantor({"/JOX"});

    EXPECT_EQ(dos_break_dispatches(), 1u);
    // Still showing after the Ctrl-C (which DOS echoes as "^C" and a new
    // line after "Hit any key..."), until the real key.
    bool waiting = false;
    for (uint8_t row = 0; row < SCREEN_ROWS; ++row) {
        std::string line;
        for (const ScreenCell& cell : shown.cells[row]) line += static_cast<char>(cell.character);
        waiting = waiting || line.find("Hit any key...^C") != std::string::npos;
    }
    EXPECT_TRUE(waiting);
    EXPECT_GE(clock_now(), KEY_AT);
    EXPECT_EQ(outcome.exit_code, ST_STOP_OK);
    EXPECT_FALSE(outcome.by_dos_exit);
}

TEST_F(CreditsTest, EndedInputGoesOnAsIfAKeyWasHit) {
    keys_end();
    const ProgramOutcome outcome = run_vantor({"/JOX"});

    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, ST_STOP_OK);
    EXPECT_EQ(output(), " OK\n");
    shown = screen;
    expect_blank_except({1}, STARTUP_ATTRIBUTE);
}

}  // namespace
