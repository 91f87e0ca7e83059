// The modem's side of the protocol, driven byte by byte from a scripted
// PC in virtual time: command mode, the wake-up, the speed proof and
// identity, both download phases with the carried images, the verdict, the
// restarts and the configuration lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "modem_test_support.h"
#include "payload/image.h"
#include "reference_figures.h"

using namespace vantor::modem;

namespace {

constexpr ModemTime MS = MODEM_NS_PER_MS;
constexpr ModemTime S = MODEM_NS_PER_S;

// Runs the command line and returns everything the modem sent for it.
std::string command(ScriptedLine& line, const std::string& text, uint32_t rate = 57600) {
    size_t start = line.sent().size();
    line.send_text(text, rate);
    line.run_for(500 * MS);
    return line.sent_text(start);
}

TEST(ModemCommandMode, EchoesAndAnswersAtTheRateOfTheAt) {
    struct Case { uint32_t rate; std::string line; std::string answer; };
    const Case cases[] = {
        {57600, "ATZ\r", "ATZ\r\r\nOK\r\n"},
        {9600, "AT\r", "AT\r\r\nOK\r\n"},
        {115200, "at&f e1 v1\r", "at&f e1 v1\r\r\nOK\r\n"},
        {38400, "ATI\r", "ATI\r\r\nVANTOR emulated modem, flash loader 2.10\r\n\r\nOK\r\n"},
        {19200, "ATX9\r", "ATX9\r\r\nERROR\r\n"},
        {57600, "AT+GMI\r", "AT+GMI\r\r\nERROR\r\n"},
        {57600, "ATS0=1S0?\r", "ATS0=1S0?\r\r\n001\r\n\r\nOK\r\n"},
        {57600, "ATDT5551234\r", "ATDT5551234\r\r\nNO DIALTONE\r\n"},
        {57600, "ATZX\b\r", "ATZX\b\r\r\nOK\r\n"},
    };
    for (const Case& c : cases) {
        ScriptedLine line;
        size_t start = line.sent().size();
        line.send_text(c.line, c.rate);
        line.run_for(500 * MS);
        EXPECT_EQ(line.sent_text(start), c.answer) << c.line;
        for (const SentByte& b : line.sent()) EXPECT_EQ(b.rate, c.rate) << c.line;
    }
}

TEST(ModemCommandMode, SettingsLastAcrossLinesUntilReset) {
    ScriptedLine line;
    EXPECT_EQ(command(line, "ATE0\r"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(command(line, "ATV0\r"), "0\r");
    EXPECT_EQ(command(line, "ATQ1\r"), "");
    EXPECT_EQ(command(line, "ATZ\r"), "");  // quiet until the reset has happened
    EXPECT_EQ(command(line, "AT\r"), "AT\r\r\nOK\r\n");
}

TEST(ModemCommandMode, IgnoresWhatIsNotACommandLine) {
    ScriptedLine line;
    EXPECT_EQ(command(line, "hello\r"), "");
    EXPECT_EQ(command(line, "\r"), "");
    // A garbled "A" (sent at a rate the modem is not at) still autobauds,
    // but the 'T' at another rate does not belong to it.
    line.send_text("A", 57600);
    line.run_for(10 * MS);
    line.send_text("T\r", 9600);
    line.run_for(500 * MS);
    EXPECT_EQ(line.sent_text(), "A");
}

TEST(ModemCommandMode, SlowTypingKeepsTheLineButABrokenWakeUpIsDropped) {
    ScriptedLine line;
    line.send_text("ATI", 57600);
    line.run_for(10 * S);
    EXPECT_EQ(command(line, "\r"), "\r\r\nVANTOR emulated modem, flash loader 2.10\r\n\r\nOK\r\n");
    // A wake-up that lost a byte leaves binary in the line; the next
    // wake-up after a pause is heard.
    std::vector<uint8_t> broken = WAKE_UP;
    broken.erase(broken.begin() + 5);
    line.send(broken, 57600);
    line.run_for(3 * S);
    size_t before = line.sent().size();
    line.send_wake_up(57600);
    ASSERT_TRUE(line.run_until_sent(3, S, before));
    EXPECT_EQ(line.sent_bytes(before), (std::vector<uint8_t>{'A', 'T', 0xE4}));
    EXPECT_TRUE(line.logged("unfinished binary command line dropped"));
}

TEST(ModemCommandMode, OverlongLineIsAnError) {
    ScriptedLine line;
    std::string text = "AT" + std::string(300, 'S') + "\r";
    std::string answer = command(line, text);
    EXPECT_TRUE(answer.ends_with("\r\nERROR\r\n")) << answer;
}

TEST(ModemWakeUp, ReplyFollowsTheAtEchoAndTheCodeIsNotEchoed) {
    for (uint32_t rate : {9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 921600u}) {
        ScriptedLine line;
        line.send_wake_up(rate);
        ASSERT_TRUE(line.run_until_sent(3, S)) << rate;
        EXPECT_EQ(line.sent_bytes(), (std::vector<uint8_t>{'A', 'T', 0xE4})) << rate;
        for (const SentByte& b : line.sent()) EXPECT_EQ(b.rate, rate);
        EXPECT_EQ(line.modem().mode(), ModemMode::ProbeWait);
        EXPECT_EQ(line.modem().listening_rate(), PROBE_RATE);
    }
}

TEST(ModemWakeUp, ReplyAccessCodeAndEchoAreSettings) {
    ScriptedLine line("reply=0x3F,access-code=01:02:03:04:05:06:07:08,echo=off");
    // The default code is just a line that is no command here.
    line.send_wake_up(57600);
    line.send_text("\r", 57600);
    line.run_for(S);
    EXPECT_EQ(line.sent_text(), "\r\nERROR\r\n");
    EXPECT_EQ(line.modem().mode(), ModemMode::Idle);
    size_t before = line.sent().size();
    line.send(std::vector<uint8_t>{'A', 'T', 1, 2, 3, 4, 5, 6, 7, 8}, 57600);
    ASSERT_TRUE(line.run_until_sent(1, S, before));
    EXPECT_EQ(line.sent_bytes(before), std::vector<uint8_t>{0x3F});
}

TEST(ModemWakeUp, BrokenCodeBecomesAnOrdinaryLine) {
    ScriptedLine line;
    line.send(std::vector<uint8_t>{'A', 'T', 0x05, 0x4B, 'Z', '\r'}, 57600);
    line.run_for(S);
    // The held code bytes are echoed once the code is broken off; the line
    // is then not a command the modem knows.
    EXPECT_EQ(line.sent_text(), std::string("AT\x05KZ\r\r\nERROR\r\n"));
}

TEST(ModemHandshake, SpeedProofAndIdentity) {
    ScriptedLine line("country=7,platform=12,reserved=0,spare=0x99");
    HandshakeResult h = run_handshake(line, 38400, 2, 0x1234);
    ASSERT_EQ(h.problem, "");
    ASSERT_EQ(h.echo.size(), 1u);
    EXPECT_EQ(h.echo[0].byte, 0x51);
    EXPECT_EQ(h.echo[0].rate, ECHO_RATE);
    // The echo comes after the PC's 2-tick drain (at most about 110 ms).
    ModemTime probe_end = h.echo[0].at - 150 * MS - 1'041'667;
    EXPECT_GT(h.echo[0].at - probe_end, 110 * MS);
    ASSERT_EQ(h.identity.size(), 4u);
    EXPECT_EQ(h.identity[0].byte, 7);
    EXPECT_EQ(h.identity[1].byte, 12);
    EXPECT_EQ(h.identity[2].byte, 0);
    EXPECT_EQ(h.identity[3].byte, 0x99);
    for (const SentByte& b : h.identity) EXPECT_EQ(b.rate, 38400u);
    ASSERT_EQ(h.erase.size(), 2u);
    EXPECT_EQ(h.erase[0].byte, 21);
    EXPECT_EQ(h.erase[1].byte, 22);
    EXPECT_NEAR(static_cast<double>(h.erase[1].at - h.erase[0].at), 2e9, 1e6);
    EXPECT_EQ(line.modem().mode(), ModemMode::Streaming);
    ASSERT_EQ(line.modem().session().phases.size(), 1u);
    EXPECT_EQ(line.modem().session().phases[0].check_value_received, 0x1234);
}

TEST(ModemHandshake, ProbeAtAnotherRateIsNotAnswered) {
    for (uint32_t probe_rate : {38400u, 9600u, 14400u}) {
        ScriptedLine line;
        line.send_wake_up(57600);
        ASSERT_TRUE(line.run_until_sent(3, S));
        line.send({0x51}, probe_rate);
        line.run_for(3 * S);
        EXPECT_EQ(line.sent().size(), 3u) << probe_rate;
        EXPECT_EQ(line.modem().mode(), ModemMode::Idle);
        EXPECT_TRUE(line.logged("instead of the speed probe")) << probe_rate;
        EXPECT_EQ(line.modem().session().handshakes.back().outcome, "probe not heard");
    }
}

TEST(ModemHandshake, RefusalAndSilenceReturnToWaiting) {
    {
        ScriptedLine line;
        run_handshake(line, 57600, 0, 0);  // sends 0x00 0x00 0x00: the first is the refusal
        EXPECT_EQ(line.modem().mode(), ModemMode::Idle);
        EXPECT_EQ(line.modem().session().handshakes.back().outcome, "refused");
    }
    {
        ScriptedLine line;
        line.send_wake_up(57600);
        line.run_for(3 * S);  // no probe
        EXPECT_EQ(line.modem().mode(), ModemMode::Idle);
        EXPECT_EQ(line.modem().session().handshakes.back().outcome, "no probe");
    }
    {
        // A new wake-up where the phase byte belongs starts a new handshake.
        ScriptedLine line;
        line.send_wake_up(57600);
        ASSERT_TRUE(line.run_until_sent(3, S));
        line.send({0x51}, PROBE_RATE);
        ASSERT_TRUE(line.run_until_sent(5, S));
        line.run_for(100 * MS);
        size_t before = line.sent().size();
        line.send_wake_up(57600);
        ASSERT_TRUE(line.run_until_sent(3, S, before));
        EXPECT_EQ(line.sent()[before + 2].byte, 0xE4);
        EXPECT_EQ(line.modem().session().handshakes.size(), 2u);
    }
}

TEST(ModemDownload, CarriedImagesGiveTheCarriedCheckValues) {
    ScriptedLine line(QUICK);
    std::vector<uint8_t> loader = loader_stream();
    std::vector<uint8_t> code = code_stream();
    ASSERT_EQ(loader.size(), REFERENCE_LOADER_BYTES);
    ASSERT_EQ(code.size(), REFERENCE_CODE_BYTES);

    ASSERT_EQ(run_handshake(line, 57600, 2, REFERENCE_LOADER_FLASH_CHECK).problem, "");
    EXPECT_EQ(stream_image(line, loader, 57600), std::vector<uint8_t>{20});
    {
        const PhaseSummary& p = line.modem().session().phases.back();
        EXPECT_EQ(p.check_value_computed, REFERENCE_LOADER_FLASH_CHECK);
        EXPECT_EQ(p.records, 453u);
        EXPECT_EQ(p.data_bytes, 7141u);
        EXPECT_EQ(p.bytes_received, loader.size());
        EXPECT_EQ(p.checksum_errors, 0u);
        EXPECT_FALSE(p.lower_region_crc);
    }
    line.run_for(200 * MS);  // the restart into the loader
    EXPECT_EQ(line.modem().running(), RunningProgram::Loader);
    EXPECT_EQ(line.modem().mode(), ModemMode::Idle);

    ASSERT_EQ(run_handshake(line, 57600, 4, REFERENCE_CODE_FLASH_CHECK).problem, "");
    EXPECT_EQ(stream_image(line, code, 57600), std::vector<uint8_t>{20});
    const PhaseSummary& p = line.modem().session().phases.back();
    EXPECT_EQ(p.phase, "code");
    EXPECT_EQ(p.check_value_computed, REFERENCE_CODE_FLASH_CHECK);
    EXPECT_EQ(p.records, 18409u);
    EXPECT_EQ(p.data_bytes, 294336u);
    EXPECT_EQ(p.bytes_received, code.size());
    ASSERT_TRUE(p.lower_region_crc);
    EXPECT_EQ(*p.lower_region_crc, REFERENCE_LOWER_REGION_CRC);
    EXPECT_EQ(line.modem().flash().read(FLASH_LOWER_CHECK_WORD), REFERENCE_LOWER_REGION_CRC & 0xFF);
    EXPECT_EQ(line.modem().flash().read(FLASH_LOWER_CHECK_WORD + 1), REFERENCE_LOWER_REGION_CRC >> 8);
}

TEST(ModemDownload, WrongCheckValueGivesBadCrc) {
    for (uint8_t phase_byte : {uint8_t{2}, uint8_t{4}}) {
        ScriptedLine line(QUICK);
        uint16_t check = phase_byte == 2 ? REFERENCE_LOADER_FLASH_CHECK : REFERENCE_CODE_FLASH_CHECK;
        std::vector<uint8_t> image = phase_byte == 2 ? loader_stream() : code_stream();
        ASSERT_EQ(run_handshake(line, 115200, phase_byte, static_cast<uint16_t>(check ^ 0x0100)).problem, "");
        EXPECT_EQ(stream_image(line, image, 115200), std::vector<uint8_t>{25});
        EXPECT_EQ(line.modem().session().phases.back().outcome, "bad crc");
        // No restart after a failed phase: a new wake-up is answered at once.
        line.run_for(10 * MS);
        EXPECT_EQ(line.modem().mode(), ModemMode::Idle);
        EXPECT_EQ(line.modem().running(), RunningProgram::Firmware);
    }
}

TEST(ModemDownload, FlashHoldsWhatTheImagesPlace) {
    ScriptedLine line(QUICK);
    ASSERT_EQ(run_handshake(line, 115200, 2, REFERENCE_LOADER_FLASH_CHECK).problem, "");
    ASSERT_EQ(stream_image(line, loader_stream(), 115200), std::vector<uint8_t>{20});
    line.run_for(200 * MS);
    ASSERT_EQ(run_handshake(line, 115200, 4, REFERENCE_CODE_FLASH_CHECK).problem, "");
    ASSERT_EQ(stream_image(line, code_stream(), 115200), std::vector<uint8_t>{20});
    // Everything the code image places, and 0xFF elsewhere except the
    // lower region's check word.
    ModemFlash expected;
    std::vector<uint8_t> code = code_stream();
    uint32_t base = 0;
    for (size_t i = 0; i + 5 <= code.size(); i += code[i] + 5u) {
        if (code[i + 3] == 2) base = static_cast<uint32_t>(code[i + 4] << 8 | code[i + 5]) << 4;
        if (code[i + 3] == 0)
            for (unsigned k = 0; k < code[i]; ++k)
                expected.program(base + static_cast<uint32_t>(code[i + 1] << 8 | code[i + 2]) + k, code[i + 4 + k]);
    }
    expected.program(FLASH_LOWER_CHECK_WORD, REFERENCE_LOWER_REGION_CRC & 0xFF);
    expected.program(FLASH_LOWER_CHECK_WORD + 1, REFERENCE_LOWER_REGION_CRC >> 8);
    EXPECT_TRUE(line.modem().flash().bytes() == expected.bytes());
}

TEST(ModemDownload, RestartsAreDeafAndLeadToTheRightProgram) {
    ScriptedLine line("loader-restart=1s,firmware-restart=2s,erase-time=10ms,crc-time=10ms");
    std::vector<uint8_t> image = small_image(4);
    ASSERT_EQ(run_handshake(line, 57600, 2, loader_phase_check_value(image)).problem, "");
    ASSERT_EQ(stream_image(line, image, 57600), std::vector<uint8_t>{20});
    EXPECT_EQ(line.modem().mode(), ModemMode::Restarting);
    // A wake-up during the restart goes unheard.
    line.run_for(100 * MS);
    size_t before = line.sent().size();
    line.send_wake_up(57600);
    line.run_for(800 * MS);
    EXPECT_EQ(line.sent().size(), before);
    line.run_for(200 * MS);
    EXPECT_EQ(line.modem().running(), RunningProgram::Loader);
    // The loader answers no commands, only the wake-up.
    EXPECT_EQ(command(line, "ATZ\r"), "");
    ASSERT_EQ(run_handshake(line, 57600, 4, 0).problem, "");
    // A code phase that fails stays in the loader.
    EXPECT_EQ(stream_image(line, small_image(2, 0x8000), 57600), std::vector<uint8_t>{25});
    EXPECT_EQ(line.modem().running(), RunningProgram::Loader);
}

TEST(ModemDownload, ConfigurationLinesAfterTheCodePhase) {
    ScriptedLine line("erase-time=10ms,crc-time=10ms,firmware-restart=2s");
    ASSERT_EQ(run_handshake(line, 57600, 4, 0).problem, "");
    std::vector<uint8_t> image = small_image(2);
    // The code phase's check value includes the lower region's CRC in the
    // check word; let the modem tell us what it computes first.
    stream_image(line, image, 57600);
    uint16_t computed = *line.modem().session().phases.back().check_value_computed;
    line.run_for(10 * MS);
    ASSERT_EQ(run_handshake(line, 57600, 4, computed).problem, "");
    ASSERT_EQ(stream_image(line, image, 57600), std::vector<uint8_t>{20});
    line.run_for(1900 * MS);
    EXPECT_EQ(line.modem().mode(), ModemMode::Restarting);
    line.run_for(200 * MS);
    EXPECT_EQ(line.modem().running(), RunningProgram::Firmware);
    EXPECT_EQ(command(line, "ATZ\r"), "ATZ\r\r\nOK\r\n");
    EXPECT_EQ(command(line, "AT&K3\r"), "AT&K3\r\r\nOK\r\n");
    const auto& commands = line.modem().session().commands;
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].line, "Z");
    EXPECT_EQ(commands[1].answer, "\r\nOK\r\n");
}

TEST(ModemFlowControl, DefaultsPaceAFullCodePhaseAndKeepTheLineBusy) {
    for (uint32_t rate : {9600u, 19200u, 38400u, 57600u, 115200u}) {
        ScriptedLine line(QUICK);
        ASSERT_EQ(run_handshake(line, rate, 4, REFERENCE_CODE_FLASH_CHECK).problem, "");
        ASSERT_EQ(stream_image(line, code_stream(), rate, 600 * S), std::vector<uint8_t>{20}) << rate;
        const PhaseSummary& p = line.modem().session().phases.back();
        EXPECT_GE(p.xoff_count, 3u) << rate;
        EXPECT_EQ(p.xoff_count, p.xon_count) << rate;
        EXPECT_EQ(p.overruns, 0u) << rate;
        ASSERT_TRUE(p.line_utilisation()) << rate;
        EXPECT_GE(*p.line_utilisation(), 0.995) << rate;
        EXPECT_LE(*p.line_utilisation(), 1.0) << rate;
    }
}

TEST(ModemFlowControl, SlowFlashPacesEveryFewBytesWithoutLosingAny) {
    ScriptedLine line(std::string(QUICK) + ",write-rate=2000");
    std::vector<uint8_t> image = small_image(300);
    ASSERT_EQ(run_handshake(line, 115200, 2, loader_phase_check_value(image)).problem, "");
    EXPECT_EQ(stream_image(line, image, 115200), std::vector<uint8_t>{20});
    const PhaseSummary& p = line.modem().session().phases.back();
    EXPECT_GT(p.xoff_count, 50u);
    EXPECT_EQ(p.overruns, 0u);
    EXPECT_LE(p.buffer_peak, 24u + 2u);
}

TEST(ModemFlowControl, HeadroomTakesAFullBatchAfterXoff) {
    // A sender that ignores XOFF for 256 bytes (a batching bridge) must not
    // overrun the buffer with the default settings.
    ScriptedLine line(QUICK);
    std::vector<uint8_t> image = small_image(200);
    ASSERT_EQ(run_handshake(line, 115200, 2, loader_phase_check_value(image)).problem, "");
    line.set_flow_control(false);  // deaf to XOFF: every byte comes
    // Fill with a burst far faster than the flash can take.
    for (size_t i = 0; i < 280 && i < image.size(); ++i) line.modem().receive(image[i], 0);
    EXPECT_EQ(line.modem().session().phases.back().overruns, 0u);
}

// The strict modem, 32 bytes of room above its XOFF mark, gets 100 bytes of
// an image at once from a sender deaf to XOFF: they overrun it.  The same
// bytes found by one read, dated back at the line rate from it (the host
// ran the modem late), or read and handed over later (dated on from a
// bunched read), or dated on the wire before an XOFF that the host kept
// back for 5 ms could start (read after it left), all came before the XOFF
// could leave: the modem's own lateness, not the sender's, so they are kept.
TEST(ModemFlowControl, OnlyBytesAfterAnXoffCouldLeaveOverrunTheStrictModem) {
    enum class Read { Burst, Late, Bunched, XoffKeptBack };
    for (const Read read : {Read::Burst, Read::Late, Read::Bunched, Read::XoffKeptBack}) {
        SCOPED_TRACE(read == Read::Burst     ? "a burst"
                     : read == Read::Late    ? "a late read"
                     : read == Read::Bunched ? "a bunched read"
                                             : "an XOFF kept back");
        // A slow flash, so that the modem run late takes few bytes meanwhile.
        ScriptedLine line(std::string(QUICK) + ",preset=strict" +
                          (read == Read::XoffKeptBack ? ",write-rate=1000" : ""));
        std::vector<uint8_t> image = small_image(300);
        ASSERT_GE(image.size(), 300u);
        ASSERT_EQ(run_handshake(line, 115200, 2, loader_phase_check_value(image)).problem, "");
        line.set_flow_control(false);
        const ModemTime frame = modem_frame_time(115200);
        const ModemTime read_at = line.now();
        size_t xoff_at = 0, end = 100;
        for (size_t i = 0; i < end; ++i) {
            if (read == Read::Burst) {
                line.modem().receive(image[i], 0);
            } else if (read == Read::Late) {
                line.modem().receive_at(image[i], 0, read_at - (100 - i) * frame);
            } else if (read == Read::XoffKeptBack) {
                // A burst up to the XOFF; the host runs the modem again 10 ms
                // on (115 frames), when the XOFF leaves, and the modem then
                // reads 100 bytes dated on the wire meanwhile.
                if (xoff_at == 0) {
                    line.modem().receive(image[i], 0);
                    if (line.modem().session().phases.back().xoff_count == 1) {
                        xoff_at = i;
                        end = i + 101;
                    }
                    continue;
                }
                if (i == xoff_at + 1) line.run_late_until(read_at + 10 * MODEM_NS_PER_MS);
                line.modem().receive_at(image[i], 0, read_at + (i - xoff_at) * frame, line.now());
            } else {
                // Read at `read_at`, handed over a frame later, at once.
                if (i == 0) line.run_until(read_at + frame);
                line.modem().receive_at(image[i], 0, line.now(), read_at);
            }
        }
        const PhaseSummary& p = line.modem().session().phases.back();
        EXPECT_EQ(p.xoff_count, 1u);
        if (read == Read::Burst) {
            EXPECT_GT(p.overruns, 0u);
            continue;
        }
        EXPECT_EQ(p.overruns, 0u);
        // Written 10 ms after it was queued, a frame (87 us) after it was due.
        if (read == Read::XoffKeptBack) {
            EXPECT_TRUE(line.logged("XOFF left 9.9 ms late"));
        }
        // They took none of the room above the XOFF mark: 20 bytes more
        // still fit, 100 do not.
        size_t next = end;
        for (; next < end + 20; ++next) line.modem().receive(image[next], 0);
        EXPECT_EQ(p.overruns, 0u);
        for (; next < end + 120; ++next) line.modem().receive(image[next], 0);
        EXPECT_GT(p.overruns, 0u);
    }
}

TEST(ModemFlowControl, ConfigLinesArePacedToo) {
    ScriptedLine line("command-time=1s");
    line.send_text("AT\r", 57600);
    line.run_for(10 * MS);
    // While the command executes, a long line fills the buffer.
    line.send_text("AT" + std::string(60, 'L') + "\r", 57600);
    line.run_for(20 * MS);
    std::vector<uint8_t> sent = line.sent_bytes();
    EXPECT_NE(std::find(sent.begin(), sent.end(), 0x13), sent.end());
    line.run_for(3 * S);
    sent = line.sent_bytes();
    EXPECT_NE(std::find(sent.begin(), sent.end(), 0x11), sent.end());
}

// Command lines that come faster than their answers can leave: with no time
// charged for a command, the answers that wait hold the next lines back, so
// the receive buffer fills and the rest are lost, instead of every line of
// the flood being answered in turn from an ever longer queue.  At most the
// 1,024 answer bytes the modem lets wait (170 answers of "\r\nOK\r\n"),
// the 512 bytes its buffer holds (170 lines of "AT\r") and a line taken as
// each answer leaves can be answered of the 3,000 lines.
TEST(ModemFlowControl, AnswersThatWaitHoldBackTheCommandLinesOfAFlood) {
    ScriptedLine line("command-time=0ms,echo=off");
    line.send_text("AT\r", 115200);
    ASSERT_TRUE(line.run_until_sent(6, 100 * MS));
    const size_t before = line.sent().size();
    for (int i = 0; i < 3000; ++i)
        for (char c : std::string("AT\r")) line.modem().receive(static_cast<uint8_t>(c), 0);
    line.run_for(2 * S);
    const std::string answers = line.sent_text(before);
    size_t count = 0;
    for (size_t at = 0; (at = answers.find("OK", at)) != std::string::npos; at += 2) ++count;
    EXPECT_GT(count, 170u);
    EXPECT_LT(count, 500u);
}

}  // namespace
