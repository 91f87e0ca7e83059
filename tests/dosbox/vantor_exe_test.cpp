// VANTOR.EXE in DOSBox: the carried firmware read in place, the program's
// outcomes without a modem, and what they leave as errorlevel.
#include <gtest/gtest.h>

#include <string>

#include "dosbox_harness.h"
#include "payload/image.h"
#include "test_pattern.h"

namespace {

using dosbox::DosResult;
using dosbox::DosRun;

DosRun vantor(const std::string& arguments) {
    DosRun run;
    run.program = VANTOR_EXE;
    run.arguments = arguments;
    return run;
}

DosResult run_finished(const DosRun& run) {
    DosResult result = dosbox::dosbox_run(run);
    EXPECT_TRUE(result.finished) << dosbox::describe(result);
    return result;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every line of the output ends in CR LF, as DOS text does.
bool only_dos_line_ends(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return false;
        }
    }
    return true;
}

uint16_t host_crc(const ImageBlock* blocks, uint16_t count) {
    uint16_t crc = 0xFFFF;
    for (uint16_t b = 0; b < count; ++b) {
        for (uint16_t i = 0; i < blocks[b].length; ++i) {
            crc = test_crc_step(crc, blocks[b].data[i]);
        }
    }
    return crc;
}

TEST(VantorExe, CarriedImagesGiveTheirCrcsInTheDosBuild) {
    DosRun run;
    run.program = IMGCRC_EXE;
    DosResult r = run_finished(run);
    char expected[96];
    std::snprintf(expected, sizeof expected, "code=%04X expected=%04X\r\nloader=%04X expected=%04X\r\n",
                  host_crc(CODE_IMAGE, CODE_BLOCK_COUNT), EXPECTED_IMAGE_CRC,
                  host_crc(&LOADER_IMAGE, 1), EXPECTED_LOADER_CRC);
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.errorlevel, 0);
}

TEST(VantorExe, HelpPrintsTheUsageAndOk) {
    DosResult r = run_finished(vantor("/?"));
    EXPECT_EQ(r.output.rfind("Usage :\r\n\r\n vantor [/c=n]", 0), 0u) << r.output;
    EXPECT_TRUE(ends_with(r.output, "\r\n OK\r\n")) << r.output;
    EXPECT_TRUE(only_dos_line_ends(r.output)) << r.output;
    // /? stops the option pass: no banner before the usage.
    EXPECT_EQ(r.output.find("MORVEN"), std::string::npos) << r.output;
    EXPECT_EQ(r.errorlevel, 3);
}

TEST(VantorExe, UnknownOptionStopsThePass) {
    // /Q after /X is never looked at.
    DosResult r = run_finished(vantor("/X /Q"));
    EXPECT_EQ(r.output, "  ERROR(04) Unknown parameter in command line\r\n");
    EXPECT_EQ(r.errorlevel, 4);
}

TEST(VantorExe, OptionErrorsBecomeTheirErrorlevels) {
    struct Case {
        const char* arguments;
        int errorlevel;
    };
    const Case cases[] = {{"/A=2G8", 5}, {"/B=14400", 7}, {"/C=5", 9}, {"/I=6", 11}};
    for (const Case& c : cases) {
        DosResult r = run_finished(vantor(c.arguments));
        EXPECT_EQ(r.errorlevel, c.errorlevel) << c.arguments << "\n" << r.output;
    }
}

TEST(VantorExe, PromptAnsweredNoFromRedirectedInput) {
    // "N" from the file, and an input that has ended before any key: both
    // answer no instead of waiting for a key that cannot come.
    for (const char* keys : {"N", ""}) {
        DosRun run = vantor("");
        run.standard_input = keys;
        DosResult r = run_finished(run);
        EXPECT_NE(r.output.find("Validation sequence passed!\r\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Download Aborted by User\r\nUsage :"), std::string::npos)
            << r.output;
        EXPECT_TRUE(only_dos_line_ends(r.output)) << r.output;
        EXPECT_EQ(r.errorlevel, 1) << "keys [" << keys << "]";
    }
}

TEST(VantorExe, NoModemOnTheLineFailsTheHandshake) {
    // COM2 leads nowhere: the handshake's 180 ticks, counted by the tick
    // handler on INT 1Ch, run out; everything installed is removed again
    // and the program ends normally with the handshake's status.
    DosRun run = vantor("/Q");
    DosResult r = run_finished(run);
    EXPECT_NE(r.output.find("  Looking for modem...\r\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  ERROR(15) Handshake failed"), std::string::npos) << r.output;
    EXPECT_EQ(r.errorlevel, 15);
}

}  // namespace
