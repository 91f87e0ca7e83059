// Every fault the modem can be told to commit, each at its point of the
// protocol, with what the PC then sees; and after each, a clean download
// on the same modem, since a fault fires only once and the modem must
// recover from all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "modem_test_support.h"

namespace {

constexpr ModemTime MS = MODEM_NS_PER_MS;
constexpr ModemTime S = MODEM_NS_PER_S;
constexpr uint32_t RATE = 57600;

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = small_image(40);
    return bytes;
}
uint16_t check() { return loader_phase_check_value(image()); }

std::vector<uint8_t> bytes_of(const std::vector<SentByte>& sent) {
    std::vector<uint8_t> out;
    for (const SentByte& b : sent) out.push_back(b.byte);
    return out;
}

// A handshake and, if it got through the erase, the stream; returns the
// stream's answers (verdict or report).
std::vector<uint8_t> download(ScriptedLine& line, HandshakeResult& h) {
    h = run_handshake(line, RATE, 2, check());
    if (!h.problem.empty()) return {};
    return stream_image(line, image(), RATE, 60 * S);
}

struct FaultCase {
    std::string fault;
    std::function<void(ScriptedLine&)> scenario;
};

const FaultCase FAULTS[] = {
    {"silence@loader.wakeup", [](ScriptedLine& line) {
         line.send_wake_up(RATE);
         line.run_for(100 * MS);
         EXPECT_EQ(line.sent_bytes(), (std::vector<uint8_t>{'A', 'T'}));
         EXPECT_EQ(line.modem().mode(), ModemMode::Silent);
         // Deaf: the probe goes unanswered; after a quiet second it listens again.
         line.send({0x51}, PROBE_RATE);
         line.run_for(900 * MS);
         EXPECT_EQ(line.modem().mode(), ModemMode::Silent);
         line.run_for(200 * MS);
         EXPECT_EQ(line.modem().mode(), ModemMode::Idle);
         EXPECT_EQ(line.sent().size(), 2u);
     }},
    {"omit@loader.wakeup", [](ScriptedLine& line) {
         // No reply, but the modem still goes on to listen for the probe.
         line.send_wake_up(RATE);
         line.run_for(100 * MS);
         EXPECT_EQ(line.sent_bytes(), (std::vector<uint8_t>{'A', 'T'}));
         EXPECT_EQ(line.modem().mode(), ModemMode::ProbeWait);
         line.send({0x51}, PROBE_RATE);
         ASSERT_TRUE(line.run_until_sent(1, S, 2));
         EXPECT_EQ(line.sent().back().byte, 0x51);
     }},
    {"replace:0x52@loader.echo", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         ASSERT_EQ(h.echo.size(), 1u);
         EXPECT_EQ(h.echo[0].byte, 0x52);
         EXPECT_EQ(h.echo[0].rate, ECHO_RATE);
     }},
    {"rate:19200@loader.echo", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         ASSERT_EQ(h.echo.size(), 1u);
         EXPECT_EQ(h.echo[0].byte, 0x51);
         EXPECT_EQ(h.echo[0].rate, 19200u);
     }},
    {"delay:400ms@loader.echo", [](ScriptedLine& line) {
         line.send_wake_up(RATE);
         ASSERT_TRUE(line.run_until_sent(3, S));
         line.send({0x51}, PROBE_RATE);
         line.run_for(500 * MS);
         EXPECT_EQ(line.sent().size(), 3u);
         ASSERT_TRUE(line.run_until_sent(1, S, 3));
         EXPECT_EQ(line.sent().back().byte, 0x51);
     }},
    {"lose@loader.echo", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(h.problem, "no echo");
     }},
    {"omit@loader.identity", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(h.problem, "identity incomplete");
         EXPECT_TRUE(h.identity.empty());
     }},
    {"omit@loader.identity:3", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(h.problem, "identity incomplete");
         EXPECT_EQ(bytes_of(h.identity), (std::vector<uint8_t>{0x00, 0x0D, 0x00}));
     }},
    {"replace:5@loader.identity:1", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(bytes_of(h.identity), (std::vector<uint8_t>{0x00, 0x05, 0x00, 0x00}));
     }},
    {"replace:1@loader.identity:2", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(bytes_of(h.identity), (std::vector<uint8_t>{0x00, 0x0D, 0x01, 0x00}));
     }},
    {"replace:5@code.identity:1", [](ScriptedLine& line) {
         // The loader phase's identity is untouched; the code phase's has
         // platform 5.
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{20});
         EXPECT_EQ(bytes_of(h.identity), (std::vector<uint8_t>{0x00, 0x0D, 0x00, 0x00}));
         line.run_for(200 * MS);
         HandshakeResult code = run_handshake(line, RATE, 0, 0);
         EXPECT_EQ(bytes_of(code.identity), (std::vector<uint8_t>{0x00, 0x05, 0x00, 0x00}));
     }},
    {"replace:27@loader.erase:1", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(bytes_of(h.erase), (std::vector<uint8_t>{21, 27}));
     }},
    {"replace:0xE0@loader.erase:1", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(bytes_of(h.erase), (std::vector<uint8_t>{21, 0xE0}));
     }},
    {"replace:22@loader.erase:0", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(bytes_of(h.erase), (std::vector<uint8_t>{22, 22}));
     }},
    {"omit@loader.erase:1", [](ScriptedLine& line) {
         // The modem carries on as if it had sent 22: it waits for the
         // image, and the silence that follows is reported.
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(bytes_of(h.erase), (std::vector<uint8_t>{21, 26}));
     }},
    {"report:24@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{24});
         EXPECT_EQ(line.modem().session().phases.back().report, 24);
     }},
    {"report:25@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{25});
     }},
    {"report:26@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{26});
     }},
    {"report:27@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{27});
     }},
    {"report:28@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{28});
     }},
    {"report:29@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{29});
         // No further byte is taken: the modem waits for a wake-up.
         EXPECT_EQ(line.modem().mode(), ModemMode::Idle);
     }},
    {"report:0x41@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{0x41});
     }},
    {"send:20@loader:300", [](ScriptedLine& line) {
         // A stray byte, after which the modem carries on; the PC stopped,
         // so the gap timer reports the silence.
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{20});
         EXPECT_EQ(line.modem().mode(), ModemMode::Streaming);
         size_t before = line.sent().size();
         ASSERT_TRUE(line.run_until_sent(1, 5 * S, before));
         EXPECT_EQ(line.sent().back().byte, 26);
     }},
    {"xoff@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{});
         EXPECT_TRUE(line.paused());
         EXPECT_LT(line.pc_bytes_sent(), 400u);
         // Held for good: no XON and no inter-gap report; the watchdog
         // (1 s here) sends the modem back to waiting.
         EXPECT_EQ(line.modem().mode(), ModemMode::Idle);
         EXPECT_TRUE(line.logged("watchdog"));
         std::vector<uint8_t> sent = line.sent_bytes();
         EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x11), 0);
         EXPECT_EQ(std::count(sent.begin(), sent.end(), 26), 0);
     }},
    {"xoff:2s@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{20});
         const PhaseSummary& p = line.modem().session().phases.back();
         EXPECT_EQ(p.bytes_received, image().size());
         EXPECT_GE(*p.last_byte - *p.first_byte, 2 * S);
     }},
    {"lose@loader:500", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{24});
     }},
    {"flip@loader:500", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{24});
     }},
    {"flip:0x80@loader.phase:1", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{25});
         EXPECT_EQ(line.modem().session().phases.back().check_value_received, check() ^ 0x8000);
     }},
    {"lose@loader.wakeup:5", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(h.problem, "no wake-up reply");
     }},
    {"delay:10s@loader.verdict", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         ASSERT_EQ(h.problem, "");
         line.set_flow_control(true, true);
         line.send(image(), RATE);
         ASSERT_TRUE(line.run_until_sent(1, 30 * S));
         EXPECT_EQ(line.sent().back().byte, 20);
         EXPECT_GE(line.sent().back().at - line.last_pc_byte_at(), 10 * S);
     }},
    {"omit@loader.verdict", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{});
         EXPECT_EQ(line.modem().session().phases.back().verdict, 20);
     }},
    {"replace:0xC8@loader.verdict", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{0xC8});
     }},
    {"drop@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{});
         EXPECT_EQ(line.drops(), 1);
         EXPECT_EQ(line.modem().mode(), ModemMode::Disconnected);
         EXPECT_EQ(line.modem().session().end_reason, "dropped by the modem");
     }},
    {"drop@loader.identity:2", [](ScriptedLine& line) {
         HandshakeResult h = run_handshake(line, RATE, 2, check());
         EXPECT_EQ(bytes_of(h.identity), (std::vector<uint8_t>{0x00, 0x0D}));
         EXPECT_EQ(line.drops(), 1);
     }},
    {"silence@loader:300", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{});
         EXPECT_EQ(line.pc_bytes_sent() >= image().size(), true);
     }},
    {"silence@loader.verdict", [](ScriptedLine& line) {
         HandshakeResult h;
         EXPECT_EQ(download(line, h), std::vector<uint8_t>{});
     }},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class ModemFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ModemFault, BehavesAsToldAndTheNextDownloadSucceeds) {
    const FaultCase& c = GetParam();
    ScriptedLine line(std::string(QUICK) + ",watchdog=1s,handshake-timeout=1s,gap=2s,fault=" + c.fault);
    c.scenario(line);
    ASSERT_FALSE(line.modem().session().faults_fired.empty()) << c.fault;
    EXPECT_EQ(line.modem().session().faults_fired[0], c.fault);

    // Let every timer run out, reconnect if the modem hung up, and download
    // again: nothing of the fault may linger.
    line.reset_pc();
    line.run_for(15 * S);
    if (line.drops()) line.modem().connect();
    HandshakeResult h = run_handshake(line, RATE, 2, check());
    ASSERT_EQ(h.problem, "") << c.fault;
    EXPECT_EQ(stream_image(line, image(), RATE, 60 * S), std::vector<uint8_t>{20}) << c.fault;
}

std::string case_name(const testing::TestParamInfo<FaultCase>& info) {
    std::string name;
    for (char ch : info.param.fault) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ModemFault, testing::ValuesIn(FAULTS), case_name);

TEST(ModemFaultConfig, XoffInCommandModeAfterTheCodePhase) {
    ScriptedLine line("erase-time=10ms,crc-time=10ms,firmware-restart=100ms,fault=xoff:1s@config:2");
    // A code phase first (its check value is whatever the modem computes).
    ASSERT_EQ(run_handshake(line, RATE, 4, 0).problem, "");
    stream_image(line, small_image(1), RATE);
    line.run_for(10 * MS);
    uint16_t computed = *line.modem().session().phases.back().check_value_computed;
    ASSERT_EQ(run_handshake(line, RATE, 4, computed).problem, "");
    ASSERT_EQ(stream_image(line, small_image(1), RATE), std::vector<uint8_t>{20});
    line.run_for(200 * MS);
    size_t before = line.sent().size();
    line.set_flow_control(true);
    line.send_text("ATZ\r", RATE);
    line.run_for(500 * MS);
    EXPECT_TRUE(line.paused());
    line.run_for(1 * S);
    EXPECT_FALSE(line.paused());
    std::string text = line.sent_text(before);
    EXPECT_NE(text.find("\r\nOK\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find('\x13'), std::string::npos);
    EXPECT_NE(text.find('\x11'), std::string::npos);
}

}  // namespace
