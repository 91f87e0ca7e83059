// Running a program in-process: its return value, dos_exit from deep
// inside code built without exceptions, the time limit, and DOS's clean-up
// at the end of a program.
#include "console_fixture.h"
#include "plain_program.h"
#include "bios/text_files.h"
#include "devices/vectors.h"

using namespace vantor::pc;

namespace {

TEST_F(ConsoleTest, AProgramsReturnValueBecomesItsExitCodesLowByte) {
    const ProgramOutcome outcome = dos_run_program(plain_program_main, {"-2", "a b"});
    EXPECT_EQ(outcome.returned, -2);
    EXPECT_EQ(outcome.exit_code, 0xFE);
    EXPECT_FALSE(outcome.by_dos_exit);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(dos_stdout_captured(), "-2 a b");
}

TEST_F(ConsoleTest, DosExitEndsTheRunFromDeepInside) {
    const ProgramOutcome outcome = dos_run_program(plain_program_main, {"exit", "30"});
    EXPECT_TRUE(outcome.by_dos_exit);
    EXPECT_EQ(outcome.exit_code, 30);
    EXPECT_EQ(dos_stdout_captured(), "exit 30") << "nothing after dos_exit ran";
    EXPECT_FALSE(dos_program_running());
    // The machine goes on: a second run works the same.
    EXPECT_EQ(dos_run_program(plain_program_main, {"7"}).exit_code, 7);
}

int zero_handler() { return 0; }

int16_t break_then_read(uint16_t, const char* const*) {
    dos_set_break_handler(zero_handler);
    dos_read_key();
    dos_write_stdout('!');
    return 5;
}

TEST_F(ConsoleTest, AZeroFromTheBreakHandlerEndsTheProgramWithExitCodeZero) {
    keys_type_at(0, "\x03");
    keys_end();
    const ProgramOutcome outcome = dos_run_program(break_then_read, {});
    EXPECT_TRUE(outcome.by_dos_exit);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(dos_stdout_captured(), "");
    EXPECT_EQ(vectors_get(0x23), dos_default_break_entry()) << "DOS takes INT 23h back";
}

int16_t read_without_handler(uint16_t, const char* const*) {
    dos_read_key();
    return 9;
}

TEST_F(ConsoleTest, WithoutAHandlerDosEndsTheProgramOnCtrlC) {
    keys_type_at(0, "\x03");
    keys_end();
    const ProgramOutcome outcome = dos_run_program(read_without_handler, {});
    EXPECT_TRUE(outcome.by_dos_exit);
    EXPECT_EQ(outcome.exit_code, 0);
}

TEST_F(ConsoleTest, AProgramThatHangsIsStoppedAtTheTimeLimitAndCleanedUp) {
    dos_set_current_directory(VANTOR_CONSOLE_TEST_DIR);
    keys_type_at(0, "");  // a script that never ends: the reads wait for ever
    const ProgramOutcome outcome = dos_run_program(plain_program_hang, {}, 10 * SECOND);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_GE(clock_now(), 10 * SECOND);
    EXPECT_EQ(text_files_open_count(), 0u) << "DOS closes the program's files";
}

}  // namespace
