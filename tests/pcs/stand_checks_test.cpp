// The stand's own checks, through STPROBE.EXE, which leaves one thing
// changed on purpose or makes a call the stand does not provide, and a
// file that is no executable.  The stand's DOS services, through the DOS
// build's own test program, are in plattest_test.cpp's table.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "stand_run.h"

namespace {

using pcs::StandResult;
using pcs::StandRun;

StandRun probe(const std::string& arguments) {
    StandRun run;
    run.program = STAND_PROBE_EXE;
    run.arguments = arguments;
    run.time_limit = std::chrono::seconds(60);
    return run;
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
    StandResult r = pcs::stand_run(probe(c.arguments));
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

TEST(StandChecks, CallTheStandDoesNotProvideIsReported) {
    StandResult r = pcs::stand_run(probe("U"));
    ASSERT_TRUE(r.finished) << pcs::describe(r);
    ASSERT_EQ(r.unsupported_calls.size(), 1u) << r.report;
    EXPECT_EQ(r.unsupported_calls[0], "INT 21h AX=3000");
}

TEST(StandChecks, ProgramThatIsNoExecutableIsRefused) {
    // A file without the MZ signature: the stand says so and never jumps
    // into it.
    StandRun run = probe("");
    run.program = STAND_SELF_TEST_NOT_EXE;
    StandResult r = pcs::stand_run(run);
    EXPECT_FALSE(r.finished);
    EXPECT_NE(r.problem.find("the program's file is no MZ executable"), std::string::npos) << pcs::describe(r);
}

}  // namespace
