// Whole downloads that succeed: every bit rate with every clock multiplier,
// the verbose and the quiet transcript, and the bytes on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "whole_run.h"

namespace {

const std::string QUIET_TRANSCRIPT =
    "  Looking for modem...\n"
    "  Waiting for modem to reset...\n"
    "  Looking for modem...\n"
    "  Modem reports successful download!\n";

struct Rate {
    const char* option;
    uint32_t divisor;
};
const Rate RATES[] = {{"/B=9600", 12}, {"/B=19200", 6}, {"/B=38400", 3}, {"/B=57600", 2}, {"/B=115200", 1}};

class EveryRateTest : public WholeRunTest, public ::testing::WithParamInterface<std::tuple<Rate, uint32_t>> {};

TEST_P(EveryRateTest, DownloadsBothImagesWhole) {
    const auto [rate, multiplier] = GetParam();
    RunSetup setup;
    setup.args = {"/Q", rate.option, "/M=" + std::to_string(multiplier)};
    setup.uart_clock_multiplier = multiplier;

    const RunResult result = run(setup);

    EXPECT_EQ(result.outcome.exit_code, 0);
    EXPECT_EQ(result.output, QUIET_TRANSCRIPT);
    EXPECT_EQ(flash_differences(), "");
    EXPECT_EQ(stream_on_line(0), loader_image_bytes());
    EXPECT_EQ(stream_on_line(1), code_image_bytes());
    // Every byte of the code stream at the chosen rate.
    const uint32_t chosen = 115200 * multiplier / rate.divisor;
    const auto& rates = tap().rates;
    const size_t code_bytes = code_image_bytes().size();
    ASSERT_GE(rates.size(), code_bytes);
    for (size_t i = rates.size() - code_bytes; i < rates.size(); ++i) {
        ASSERT_EQ(rates[i], chosen) << "byte " << i << " on the line";
    }
}

std::string rate_name(const ::testing::TestParamInfo<std::tuple<Rate, uint32_t>>& info) {
    const auto& [rate, multiplier] = info.param;
    return std::string(rate.option + 3) + "_times_" + std::to_string(multiplier);
}

INSTANTIATE_TEST_SUITE_P(RatesAndMultipliers, EveryRateTest,
                         ::testing::Combine(::testing::ValuesIn(RATES), ::testing::Values(1u, 2u, 4u, 8u)),
                         rate_name);

// The freshly installed link settles for 12 ticks before the first wake-up
// byte.
TEST_F(WholeRunTest, TheFirstWakeUpWaitsTwelveTicksAfterTheInstall) {
    RunSetup setup;
    setup.args = {"/Q"};
    ASSERT_EQ(run(setup).outcome.exit_code, 0);

    // The install is the last programming of the UART before the first byte.
    const LineTap& line = tap();
    Nanoseconds installed = 0;
    for (size_t i = 0; i < line.settings_times.size(); ++i)
        if (line.settings_after_bytes[i] == 0) installed = line.settings_times[i];
    ASSERT_FALSE(line.times.empty());
    EXPECT_EQ(ticks_by(line.times[0]) - ticks_by(installed), 12u);
}

class TranscriptTest : public WholeRunTest {};

TEST_F(TranscriptTest, VerboseAndQuietRunsSendTheSameBytes) {
    RunSetup verbose;
    verbose.args = {"/P"};
    const RunResult shown = run(verbose);
    EXPECT_EQ(shown.outcome.exit_code, 0);
    expect_golden("verbose_download.txt", shown.output);
    EXPECT_EQ(std::count(shown.output.begin(), shown.output.end(), '\xDB'), 50);
    EXPECT_NE(shown.output.find("Validation sequence passed!\n  Looking for modem...\n"), std::string::npos);
    const std::vector<uint8_t> verbose_line = tap().bytes;

    RunSetup quiet;
    quiet.args = {"/Q"};
    const RunResult hidden = run(quiet);
    EXPECT_EQ(hidden.outcome.exit_code, 0);
    expect_golden("quiet_download.txt", hidden.output);
    EXPECT_EQ(hidden.output, QUIET_TRANSCRIPT);

    EXPECT_EQ(tap().bytes, verbose_line);
}

}  // namespace
