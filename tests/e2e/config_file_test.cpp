// Whole runs with and without a jox.cfg: after a good download its lines
// reach the emulated modem's new firmware and the answers are shown, in
// quiet runs too.
#include <gtest/gtest.h>

#include <string>

#include "whole_run.h"

namespace {

const std::string REPLAY_HEADER = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";
const std::string SUCCESS = "  Modem reports successful download!\n";

class ConfigFileTest : public WholeRunTest {};

TEST_F(ConfigFileTest, WithoutTheFileNothingFollowsTheCodeImage) {
    RunSetup setup;
    setup.args = {"/P"};

    const RunResult result = run(setup);

    EXPECT_EQ(result.outcome.exit_code, 0);
    EXPECT_EQ(result.output.find("WAITING"), std::string::npos);
    EXPECT_EQ(stream_on_line(1), code_image_bytes());
}

TEST_F(ConfigFileTest, LinesReachTheNewFirmwareAndItsAnswersAreShown) {
    for (const char* mode : {"/P", "/Q"}) {
        RunSetup setup;
        setup.args = {mode};
        setup.config_file = true;
        setup.config_contents = "ATZ\r\nATE0\r\nATI";

        const RunResult result = run(setup);

        EXPECT_EQ(result.outcome.exit_code, 0) << mode;
        const size_t header = result.output.find(REPLAY_HEADER);
        ASSERT_NE(header, std::string::npos) << mode << ": " << result.output;
        const std::string answers = result.output.substr(header + REPLAY_HEADER.size());
        // ATZ echoed and answered, ATE0 echoed (then echo is off), and the
        // last line, without its line end, goes out as "AT".
        EXPECT_EQ(answers.rfind("ATZ\r", 0), 0u) << mode << ": " << answers;
        EXPECT_NE(answers.find("OK"), std::string::npos) << mode;
        EXPECT_NE(answers.find("ATE0\r"), std::string::npos) << mode;
        EXPECT_EQ(answers.substr(answers.size() - SUCCESS.size()), SUCCESS) << mode;
        // What went on the line after the code image: the three command lines.
        const auto stream = stream_on_line(1);
        ASSERT_GE(stream.size(), code_image_bytes().size()) << mode;
        const std::string commands(stream.begin() + static_cast<long>(code_image_bytes().size()), stream.end());
        EXPECT_EQ(commands, "ATZ\rATE0\rAT\r") << mode;
    }
}

}  // namespace
