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
        start_tick = ticks();
        const double start = ticks_now();
        run_configuration_file();
        elapsed_ticks = ticks_now() - start;
        replay_ticks = ticks() - start_tick;
        run_for(ms(50));
    }
    // Ticks from the start of the replay to the moment byte `i` heard by
    // the modem began on the line (every line goes out when a wait ends).
    uint64_t ticks_to_heard(size_t i) const {
        return ticks_by(modem->heard.at(i).at - line_frame_time(chosen_rate())) - start_tick;
    }
    double elapsed_ticks = 0;
    uint64_t start_tick = 0;
    uint64_t replay_ticks = 0;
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
    EXPECT_EQ(replay_ticks, 72u);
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
    // The 72-tick pause, then each line's echo waits 9 ticks.
    ASSERT_EQ(modem->heard.size(), 8u);
    EXPECT_EQ(ticks_to_heard(0), 72u);
    EXPECT_EQ(ticks_to_heard(4), 72u + 9);
    EXPECT_EQ(replay_ticks, 72u + 9 + 9);
}

// Every answer byte renews the line's budget: an answer that takes longer
// than 180 ticks (here 28 bytes half a second apart, 14 s) is shown whole,
// and the next line still goes out.
TEST_F(ConfigReplayTest, AnswerBytesHalfASecondApartAreAllShownHoweverLongTheAnswer) {
    modem->script.echo_commands = false;
    const std::string answer = "JM-56 firmware 2.10\r\n\r\nOK\r\n";
    modem->script.answer = answer;
    modem->script.answer_spacing = ms(500);
    use_config_file("ATI3\nATZ\n");

    replay();

    EXPECT_EQ(modem->commands, (std::vector<std::string>{"ATI3\r", "ATZ\r"}));
    EXPECT_EQ(output(), HEADER + answer + answer);
}

TEST_F(ConfigReplayTest, EighteenTicksOfSilenceAfterAByteEndTheAnswer) {
    modem->script.echo_commands = false;
    modem->script.answer = "OK";
    modem->script.answer_spacing = ms(1100);
    use_config_file("ATZ\n");

    replay();

    EXPECT_EQ(output(), HEADER + "O");
    // The O arrives 100 ms and one byte time after the line's CR; the
    // answer, and with it the replay, ends at the 18th tick after it.
    ASSERT_EQ(modem->heard.size(), 4u);
    const Nanoseconds o_arrived = modem->heard[3].at + ms(100) + line_frame_time(chosen_rate());
    EXPECT_EQ(start_tick + replay_ticks - ticks_by(o_arrived), 18u);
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
    // One budget of 252 ticks covers the pause and the first line.
    EXPECT_EQ(replay_ticks, 252u);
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
