// run_configuration_file against a scripted modem in command mode: what
// goes out for each kind of line, what of the answers is shown, and how
// flow control and silence end a line.
#include <gtest/gtest.h>

#include <string>

#include "protocol/config_replay.h"
#include "protocol_fixture.h"
#include "base/run_state.h"
#include "base/status.h"
#include "serial/serial_link.h"

namespace {

const std::string HEADER = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";

class ConfigReplayTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        prepare();
    }
    // As the code phase leaves things: a good download, flow control on,
    // and the modem running its new firmware.
    void prepare() {
        run_state.status = ST_DOWNLOAD_OK;
        serial_link.flow_control_active = 1;
        modem->enter_command_mode();
    }
    void replay() {
        const double start = ticks_now();
        run_configuration_file();
        elapsed_ticks = ticks_now() - start;
        run_for(ms(50));
    }
    double elapsed_ticks = 0;
};

TEST_F(ConfigReplayTest, NoFileDoesNothing) {
    remove_config_file();

    replay();

    EXPECT_EQ(output(), "");
    EXPECT_TRUE(modem->heard.empty());
    EXPECT_LT(elapsed_ticks, 0.1);
}

TEST_F(ConfigReplayTest, EmptyFileShowsBothLinesAfterThePauseAndSendsNothing) {
    use_config_file("");

    replay();

    EXPECT_EQ(output(), HEADER);
    EXPECT_TRUE(modem->heard.empty());
    EXPECT_NEAR(elapsed_ticks, 71.5, 0.6);
}

TEST_F(ConfigReplayTest, EachLineGoesOutWithACarriageReturnAndItsAnswerIsShown) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> commands;
    };
    const std::string hundred = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('a' + i % 26));
        return s;
    }();
    const Case cases[] = {
        {"one line", "ATZ\n", {"ATZ\r"}},
        {"CR LF line ends", "ATZ\r\nATI\r\n", {"ATZ\r", "ATI\r"}},
        {"last line without a line end", "ATZ", {"AT\r"}},
        {"longer than the ring lets through", "AT&F&C1&D2S0=0L2M1\n", {"AT&F&C1&D2S0=0L2M1\r"}},
        // 78 characters and the CR in place of the 79th, then the rest.
        {"a 100-character line", hundred + "\n",
         {hundred.substr(0, 78) + "\r", hundred.substr(79) + "\r"}},
        // A line whose text is empty sends nothing; the replay goes on.
        {"a line starting with a zero byte", std::string("\0ABC\nATZ\n", 9), {"ATZ\r"}},
        {"an empty line", "\nATZ\n", {"\r", "ATZ\r"}},
    };
    for (const Case& c : cases) {
        restart(1, 2);
        prepare();
        use_config_file(c.file);

        replay();

        EXPECT_EQ(modem->commands, c.commands) << c.name;
        std::string shown = HEADER;
        for (const auto& command : c.commands) shown += command + "\r\nOK\r\n";
        EXPECT_EQ(output(), shown) << c.name;
        EXPECT_EQ(run_state.status, ST_DOWNLOAD_OK) << c.name;
    }
}

TEST_F(ConfigReplayTest, QuietRunShowsTheSameMessagesAndAnswers) {
    run_state.verbose = 0;
    use_config_file("ATZ\n");

    replay();

    EXPECT_EQ(output(), HEADER + "ATZ\r\r\nOK\r\n");
}

TEST_F(ConfigReplayTest, SilentModemEndsEachEchoNineTicksAfterTheLine) {
    modem->script.answer_commands = false;
    use_config_file("ATZ\nATI\n");

    replay();

    ASSERT_EQ(modem->commands, (std::vector<std::string>{"ATZ\r", "ATI\r"}));
    EXPECT_EQ(output(), HEADER);
    // From the first line's CR on the line to the second line's first byte:
    // the 9-tick echo wait, less the few byte times the line took.
    const auto& heard = modem->heard;
    ASSERT_EQ(heard.size(), 8u);
    EXPECT_NEAR((heard[4].at - heard[3].at) / TICK_NS, 8.5, 0.6);
}

TEST_F(ConfigReplayTest, AnswerBytesHalfASecondApartAreAllShown) {
    modem->script.echo_commands = false;
    modem->script.answer = "OK\r\n";
    modem->script.answer_spacing = ms(500);
    use_config_file("ATZ\n");

    replay();

    EXPECT_EQ(output(), HEADER + "OK\r\n");
}

TEST_F(ConfigReplayTest, SilenceOfMoreThanEighteenTicksAfterAByteEndsTheAnswer) {
    modem->script.echo_commands = false;
    modem->script.answer = "OK";
    modem->script.answer_spacing = ms(1100);
    use_config_file("ATZ\n");

    replay();

    EXPECT_EQ(output(), HEADER + "O");
}

TEST_F(ConfigReplayTest, XoffThenXonLetsTheLineComplete) {
    // XOFF lands while the first characters are on the line; the offers
    // are refused once ten wait, and the line goes on after the XON.
    modem->script.xoff_after_command_bytes = 2;
    modem->script.xon_after = ms(2000);
    const std::string line = "AT&F&C1&D2S0=0L2M1X4";
    use_config_file(line + "\nATI\n");

    replay();

    EXPECT_EQ(modem->commands, (std::vector<std::string>{line + "\r", "ATI\r"}));
    EXPECT_EQ(output(), HEADER + line + "\r\r\nOK\r\nATI\r\r\nOK\r\n");
}

TEST_F(ConfigReplayTest, XoffHeldDropsTheRestOfTheLineAndEndsTheReplay) {
    modem->script.xoff_after_command_bytes = 2;
    const std::string line = "AT&F&C1&D2S0=0L2M1X4";
    use_config_file(line + "\nATI\n");

    replay();

    EXPECT_TRUE(modem->commands.empty());
    EXPECT_LT(modem->heard.size(), line.size());
    EXPECT_EQ(output(), HEADER);
    // The pause, then the 180 ticks the first line had for its sending.
    EXPECT_NEAR(elapsed_ticks, 72 + 180, 2);
    EXPECT_EQ(run_state.status, ST_DOWNLOAD_OK);
}

TEST_F(ConfigReplayTest, TailHeldBackByXoffGoesOutWhenTheModemLiftsItDuringTheEcho) {
    // Eight characters are all taken at once; the XOFF lands while most of
    // them still wait, and the XON comes while the echo waits for an answer.
    modem->script.xoff_after_command_bytes = 1;
    modem->script.xon_after = ms(300);
    use_config_file("AT&F&C1\n");

    replay();

    EXPECT_EQ(modem->commands, std::vector<std::string>{"AT&F&C1\r"});
    EXPECT_EQ(output(), HEADER + "AT&F&C1\r\r\nOK\r\n");
}

}  // namespace
