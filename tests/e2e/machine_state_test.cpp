// What a run leaves of the PC behind it, on every path through the
// download: the interrupt vectors and the 8259's mask as they were, the
// keyboard handed back, not one key typed during the download in the BIOS
// buffer (the keys that waited there before stay), and the cursor shown
// again at the DOS prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bios/bios_keyboard.h"
#include "devices/pic.h"
#include "program/test_hooks.h"
#include "devices/vectors.h"
#include "devices/screen.h"
#include "whole_run.h"

using namespace vantor::pc;

namespace {

struct PathCase {
    const char* name;
    const char* modem_options;
    bool config_file;
    int exit_code;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

struct MachineNote {
    FarPointer irq_vector = 0;   // IRQ 3, COM 2's
    FarPointer tick_vector = 0;  // INT 1Ch
    FarPointer keyboard_vector = 0;
    FarPointer break_vector = 0;  // INT 1Bh
    uint8_t mask = 0;
    uint8_t cursor_start = 0;  // scan lines of the cursor; 0x20 in the start hides it
    uint8_t cursor_end = 0;
};

MachineNote note_machine() {
    return {vectors_get(0x0B), vectors_get(0x1C), vectors_get(0x09), vectors_get(0x1B), pic_imr(),
            screen.cursor_start, screen.cursor_end};
}

class MachineStateTest : public WholeRunTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(MachineStateTest, RunLeavesThePcAsItFoundIt) {
    const PathCase& c = GetParam();
    MachineNote before;
    RunSetup setup;
    setup.args = {"/P"};
    setup.modem_options = c.modem_options;
    setup.config_file = c.config_file;
    setup.config_contents = "ATZ\nATI\n";
    setup.before_program = [&before] {
        // Two keys wait in the BIOS buffer before the program starts.
        keys_type_at(0, "xy");
        clock_run_for(200 * NANOSECONDS_PER_MILLISECOND);
        ASSERT_EQ(bios_keyboard_count(), 2u);
        before = note_machine();
        // Typed while the program runs: the settle pause, the erasure,
        // the stream and (with a jox.cfg) the replay.
        const Nanoseconds start = clock_now();
        keys_type_at(start + 300 * NANOSECONDS_PER_MILLISECOND, "abc\r");
        keys_press_at(start + 600 * NANOSECONDS_PER_MILLISECOND, KEY_CTRL_BREAK);
        keys_type_at(start + 2 * NANOSECONDS_PER_SECOND, "qwerty");
        keys_type_at(start + 40 * NANOSECONDS_PER_SECOND, "zz");
        keys_press_at(start + 80 * NANOSECONDS_PER_SECOND, KEY_CTRL_BREAK);
    };

    const RunResult result = run(setup);

    EXPECT_EQ(result.outcome.exit_code, c.exit_code);
    const MachineNote after = note_machine();
    EXPECT_EQ(after.irq_vector, before.irq_vector);
    EXPECT_EQ(after.tick_vector, before.tick_vector);
    EXPECT_EQ(after.keyboard_vector, before.keyboard_vector);
    EXPECT_EQ(after.keyboard_vector, BIOS_KEYBOARD_ENTRY);
    EXPECT_EQ(after.break_vector, before.break_vector);
    EXPECT_EQ(after.mask, before.mask);
    // The underline cursor of the text mode, lines 6 and 7, as at start-up:
    // the streaming hid it, and a verbose run shows it again on every path.
    EXPECT_EQ(int(before.cursor_start), 6);
    EXPECT_EQ(int(after.cursor_start), 6) << "the cursor is left hidden";
    EXPECT_EQ(int(after.cursor_end), 7);
    EXPECT_EQ(dos_break_dispatches(), 0u) << "no Ctrl-Break reached DOS";
    ASSERT_EQ(bios_keyboard_count(), 2u) << "only the keys that waited before the download";
    EXPECT_EQ(bios_keyboard_take().value_or(0) & 0xFF, 'x');
    EXPECT_EQ(bios_keyboard_take().value_or(0) & 0xFF, 'y');
}

const PathCase PATHS[] = {
    {"success", "", false, 0},
    {"success_with_configuration_replay", "", true, 0},
    {"loader_handshake_fails", "platform=5", false, 16},
    {"loader_erase_fails", "fault=replace:27@loader.erase:1", false, 27},
    {"loader_stream_fails", "fault=report:25@loader:4000", false, 25},
    {"code_handshake_fails", "fault=replace:1@code.identity:2", false, 15},
    {"code_stream_fails", "fault=xoff@code:100000", false, 13},
    {"code_verdict_missing", "fault=omit@code.verdict", false, 13},
};

INSTANTIATE_TEST_SUITE_P(Paths, MachineStateTest, ::testing::ValuesIn(PATHS),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// A quiet run never touches the cursor, whatever shape it had: a block
// cursor set before the run is there after it.
TEST_F(WholeRunTest, QuietRunLeavesTheCursorAlone) {
    RunSetup setup;
    setup.args = {"/Q"};
    setup.before_program = [] { screen_set_cursor_lines(0, 7); };

    EXPECT_EQ(run(setup).outcome.exit_code, 0);

    EXPECT_EQ(int(screen.cursor_start), 0);
    EXPECT_EQ(int(screen.cursor_end), 7);
}

// The keyboard works again after the run: a key typed then reaches the
// BIOS buffer.
TEST_F(WholeRunTest, KeyboardWorksAgainAfterTheRun) {
    RunSetup setup;
    setup.args = {"/Q"};
    EXPECT_EQ(run(setup).outcome.exit_code, 0);

    keys_type_at(clock_now(), "k");
    clock_run_for(200 * NANOSECONDS_PER_MILLISECOND);

    ASSERT_EQ(bios_keyboard_count(), 1u);
    EXPECT_EQ(bios_keyboard_take().value_or(0) & 0xFF, 'k');
}

}  // namespace
