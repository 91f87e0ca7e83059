// The stand's DOS services, through the DOS build's own platform test
// program (PLATTEST.EXE) on QEMU's PC: the same scenarios and the same
// expected output as in DOSBox, so the stand gives the DOS program what
// DOS gives it.  Each case also checks that the stand found the machine
// as it left it.  And the stand's own checks, through STPROBE.EXE, which
// leaves one thing changed on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "stand_run.h"

namespace {

using pcs::StandResult;
using pcs::StandRun;

StandRun plattest(const std::string& arguments) {
    StandRun run;
    run.program = PLATTEST_EXE;
    run.arguments = arguments;
    run.time_limit = std::chrono::seconds(60);
    return run;
}

StandResult run_finished(const StandRun& run) {
    StandResult result = pcs::stand_run(run);
    EXPECT_TRUE(result.finished) << pcs::describe(result);
    EXPECT_TRUE(result.differences.empty()) << result.report;
    EXPECT_TRUE(result.unsupported_calls.empty()) << result.report;
    return result;
}

struct OutputCase {
    const char* arguments;
    std::string standard_input;  // "-" for none
    std::string output;
    int return_code;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << '"' << c.arguments << '"'; }

class StandServices : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StandServices, GiveTheProgramWhatDosGivesIt) {
    const OutputCase& c = GetParam();
    StandRun run = plattest(c.arguments);
    if (c.standard_input != "-") {
        run.standard_input = c.standard_input;
    }
    StandResult r = run_finished(run);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.return_code, c.return_code);
}

INSTANTIATE_TEST_SUITE_P(
    Plattest, StandServices,
    ::testing::Values(
        // The command tail as words, quotes joining two.
        OutputCase{"ARGS /Q  /C=1\t\"two words\" last", "-",
                   "count=4\r\n</Q>\r\n</C=1>\r\n<two words>\r\n<last>\r\n", 0},
        OutputCase{"ARGS", "-", "count=0\r\n", 0},
        // Handle writes and direct console output both reach the host file.
        OutputCase{"OUTPUT", "-", "stdout:handle write\r\ndirect:direct\r\n", 0},
        // Keys from redirected input, an extended key's zero among them,
        // then the end of the input, reported twice.
        OutputCase{"KEYS", std::string("y\x00" ";N", 4),
                   "waiting 79\r\nwaiting 00\r\nwaiting 3B\r\nwaiting 4E\r\nnone end\r\nnone end\r\n", 0},
        OutputCase{"KEYS", "", "none end\r\nnone end\r\n", 0},
        OutputCase{"FILE NOSUCH.CFG 80", "-", "open failed\r\n", 2},
        // INT 23h through the program's handler, which ends the program.
        OutputCase{"BREAKEND", "-", "before\r\n", 0},
        // The return code, low eight bits, through the report and QEMU's
        // exit status (which carries its low seven).
        OutputCase{"EXIT 0", "-", "", 0}, OutputCase{"EXIT 30", "-", "", 30},
        OutputCase{"EXIT 200", "-", "", 200}, OutputCase{"EXIT 300", "-", "", 44}));

TEST(StandServicesFile, TextFileByLines) {
    StandRun run = plattest("FILE JOX.CFG 80");
    std::string long_line(100, 'L');
    run.files = {{"JOX.CFG", "ATZ\r\nAT&F\n\r\n" + long_line + "\r\nlast\x1A" "after"}};
    StandResult r = run_finished(run);
    EXPECT_EQ(r.output,
              "4:ATZ\\x0A|\r\n"
              "5:AT&F\\x0A|\r\n"
              "1:\\x0A|\r\n"
              "79:" + long_line.substr(0, 79) + "|\r\n"
              "22:" + long_line.substr(79) + "\\x0A|\r\n"
              "4:last|\r\n"
              "closed\r\n"
              "after close: nothing\r\n");
}

TEST(StandServicesMachine, EntryStubsVectorsAndTheBiosTick) {
    // The program's handlers entered through its stubs, and every vector
    // it took given back (the stand checks the whole table as well).
    StandResult stubs = run_finished(plattest("STUBS"));
    EXPECT_EQ(stubs.output,
              "keyboard calls=1 registers kept context private\r\n"
              "uart calls=1 registers kept context private\r\n"
              "tick calls=1 registers kept context private\r\n"
              "chained=1\r\n"
              "break calls=1 registers kept context private\r\n"
              "critical error (AL=03) calls=1 registers kept context private\r\n"
              "vectors restored\r\n");

    // SeaBIOS's INT 08h raises INT 1Ch 18.2 times a second: a two-second
    // sleep is 37 ticks from a tick edge.
    StandResult ticks = run_finished(plattest("TICKS 2"));
    unsigned counted = 0, chained = 0;
    ASSERT_EQ(std::sscanf(ticks.output.c_str(), "ticks=%u chained=%u", &counted, &chained), 2) << ticks.output;
    EXPECT_GE(counted, 37u);
    EXPECT_LE(counted, 39u);
    EXPECT_EQ(chained, counted);
}

TEST(StandServicesMachine, ScreenThroughTheVideoBios) {
    StandResult r = run_finished(plattest("SCREEN"));
    EXPECT_EQ(r.output,
              "attribute=07\r\n"
              "cursor=10,5 cell=Q/1E\r\n"
              "cleared cursor=0,0 cell= /17\r\n"
              "last cell= /17\r\n"
              "hidden lines=2000\r\n"
              "restored mode same lines same\r\n");
}

// What a program leaves changed, through STPROBE.EXE, which changes one
// thing on purpose: the stand reports it, and only it.
struct LeftChange {
    const char* arguments;
    const char* difference;  // the start of the one difference, or "" for none
};

void PrintTo(const LeftChange& c, std::ostream* os) { *os << '"' << c.arguments << '"'; }

class StandReports : public ::testing::TestWithParam<LeftChange> {};

TEST_P(StandReports, WhatTheProgramLeftChanged) {
    const LeftChange& c = GetParam();
    StandRun run = plattest(c.arguments);
    run.program = STAND_PROBE_EXE;
    StandResult r = pcs::stand_run(run);
    ASSERT_TRUE(r.finished) << pcs::describe(r);
    EXPECT_EQ(r.return_code, 0);
    if (*c.difference == '\0') {
        EXPECT_TRUE(r.differences.empty()) << r.report;
        return;
    }
    ASSERT_EQ(r.differences.size(), 1u) << r.report;
    EXPECT_EQ(r.differences[0].rfind(c.difference, 0), 0u) << r.report;
}

INSTANTIATE_TEST_SUITE_P(
    Probe, StandReports,
    ::testing::Values(LeftChange{"N", ""},
                      // Its own handler left on IRQ 3's vector.
                      LeftChange{"V", "vector 0Bh F000:"},
                      // The cascade masked: bit 2 set in SeaBIOS's B8h.
                      LeftChange{"C", "master 8259 mask B8 before, BC after"},
                      LeftChange{"I", "UART 02F8 IER 00 before, 03 after"},
                      LeftChange{"D", "UART 02F8 LCR 00 before, 80 after"}));

TEST(StandServicesMachine, CallTheStandDoesNotProvideIsReported) {
    StandRun run = plattest("U");
    run.program = STAND_PROBE_EXE;
    StandResult r = pcs::stand_run(run);
    ASSERT_TRUE(r.finished) << pcs::describe(r);
    ASSERT_EQ(r.unsupported_calls.size(), 1u) << r.report;
    EXPECT_EQ(r.unsupported_calls[0], "INT 21h AX=3000");
}

TEST(StandServicesMachine, ProgramThatIsNoExecutableIsRefused) {
    // A file without the MZ signature: the stand says so and never jumps
    // into it.
    StandRun run = plattest("");
    run.program = STAND_SELF_TEST_NOT_EXE;
    StandResult r = pcs::stand_run(run);
    EXPECT_FALSE(r.finished);
    EXPECT_NE(r.problem.find("the program's file is no MZ executable"), std::string::npos) << pcs::describe(r);
}

}  // namespace
