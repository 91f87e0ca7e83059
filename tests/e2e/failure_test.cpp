// Whole runs in which the modem misbehaves: each fault ends the run with
// its status, message and exit code, and a second run afterwards (the
// flash as the first left it, the fault gone) downloads both images whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "payload/image.h"
#include "whole_run.h"
#include "wake_up.h"

namespace {

const std::string LOOKING = "  Looking for modem...\n";
const std::string RESET = "  Waiting for modem to reset...\n";
const std::string FALLBACK = "  ERROR(31) Unknown message encountered\n\n";
const std::string NOT_RESPONDING = "  ERROR(13) Modem not responding\n";
const std::string HANDSHAKE_FAILED = "  ERROR(15) Handshake failed\n\n";

struct FaultCase {
    const char* name;
    const char* modem_options;
    int exit_code;
    // The quiet run's transcript up to the final message, and the start of
    // the message.
    std::string transcript;
    // Further checks on the run.
    std::function<void(WholeRunTest&, const RunResult&)> check = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name << " (" << c.modem_options << ")"; }

std::vector<uint8_t> wake_up() { return carried_wake_up(); }

// Ticks from the first byte on the line to the end of the run.
uint64_t ticks_from_first_byte(WholeRunTest& test, const RunResult& result);

class FaultTest : public WholeRunTest, public ::testing::WithParamInterface<FaultCase> {
public:
    LineTap& line() { return tap(); }
    std::vector<uint8_t> code_stream() { return stream_on_line(1); }
    std::vector<uint8_t> loader_stream() { return stream_on_line(0); }
};

// The handshake's first byte goes out at the tick that ends the settle
// pause.
uint64_t ticks_from_first_byte(WholeRunTest& test, const RunResult& result) {
    auto& line = static_cast<FaultTest&>(test).line();
    return ticks_by(result.ended_at) - ticks_by(line.times.front());
}

// The run ends at the given tick after the one before the last byte went
// to the modem.
auto ends_after_last_byte(uint64_t ticks) {
    return [ticks](WholeRunTest& test, const RunResult& result) {
        auto& line = static_cast<FaultTest&>(test).line();
        EXPECT_EQ(ticks_by(result.ended_at) - ticks_by(line.times.back()), ticks);
    };
}

// A report at code byte 150000 ends the stream: only what was already
// queued or on its way follows it.
auto stops_near_code_byte(size_t index) {
    return [index](WholeRunTest& test, const RunResult&) {
        const size_t sent = static_cast<FaultTest&>(test).code_stream().size();
        EXPECT_GE(sent, index + 1);
        EXPECT_LE(sent, index + 1 + 14);
    };
}

TEST_P(FaultTest, EndsWithItsStatusAndASecondRunRecovers) {
    const FaultCase& c = GetParam();
    RunSetup faulty;
    faulty.args = {"/Q"};
    faulty.modem_options = c.modem_options;

    const RunResult result = run(faulty);

    EXPECT_EQ(result.outcome.exit_code, c.exit_code);
    EXPECT_EQ(result.output.substr(0, c.transcript.size()), c.transcript);
    if (c.check) c.check(*this, result);

    RunSetup again;
    again.args = {"/Q"};
    again.keep_flash = true;
    const RunResult second = run(again);
    EXPECT_EQ(second.outcome.exit_code, 0) << second.output;
    EXPECT_EQ(flash_differences(), "");
}

const FaultCase FAULTS[] = {
    {"no_answer", "fault=silence@loader.wakeup", 15, LOOKING + HANDSHAKE_FAILED,
     [](WholeRunTest& test, const RunResult& result) {
         // The reply wait, then the probe and the drain; no refusal byte.
         EXPECT_EQ(ticks_from_first_byte(test, result), 180u + 2);
         std::vector<uint8_t> sent = wake_up();
         sent.push_back(0x51);
         EXPECT_EQ(static_cast<FaultTest&>(test).line().bytes, sent);
     }},
    {"stray_byte_at_the_echo_rate", "fault=replace:0x52@loader.echo", 15, LOOKING + HANDSHAKE_FAILED,
     [](WholeRunTest& test, const RunResult& result) {
         EXPECT_EQ(ticks_from_first_byte(test, result), 180u);
         EXPECT_EQ(static_cast<FaultTest&>(test).line().bytes.size(), wake_up().size() + 1);
     }},
    {"platform_5", "platform=5", 16,
     LOOKING + "  ERROR(16) Modem platform not compatible with VANTOR\n",
     [](WholeRunTest& test, const RunResult&) {
         EXPECT_EQ(static_cast<FaultTest&>(test).line().bytes.back(), 0x00);
     }},
    {"identity_byte_3_not_zero", "reserved=1", 15, LOOKING + HANDSHAKE_FAILED},
    {"platform_5_in_the_code_phase", "fault=replace:5@code.identity:1", 0,
     LOOKING + RESET + LOOKING + "  Modem reports successful download!\n"},
    {"second_status_byte_27", "fault=replace:27@loader.erase:1", 27,
     LOOKING + "  ERROR(27) Modem reports block erase error\n"},
    {"second_status_byte_E0", "fault=replace:0xE0@loader.erase:1", 224, LOOKING + FALLBACK},
    {"second_status_byte_20", "fault=replace:20@loader.erase:1", 32, LOOKING + FALLBACK},
    {"no_erase_status", "fault=omit@code.erase", 13, LOOKING + RESET + LOOKING + NOT_RESPONDING},
    {"report_24", "fault=report:24@code:150000", 24,
     LOOKING + RESET + LOOKING + "  ERROR(24) Modem reports bad line checksum\n", stops_near_code_byte(150000)},
    {"report_25", "fault=report:25@code:150000", 25,
     LOOKING + RESET + LOOKING + "  ERROR(25) Modem reports bad CRC\n", stops_near_code_byte(150000)},
    {"report_26", "fault=report:26@code:150000", 26,
     LOOKING + RESET + LOOKING + "  ERROR(26) Modem reports inter-gap timeout\n", stops_near_code_byte(150000)},
    {"report_27", "fault=report:27@code:150000", 27,
     LOOKING + RESET + LOOKING + "  ERROR(27) Modem reports block erase error\n", stops_near_code_byte(150000)},
    {"report_28", "fault=report:28@code:150000", 28,
     LOOKING + RESET + LOOKING + "  ERROR(28) Modem reports write error\n", stops_near_code_byte(150000)},
    {"report_29", "fault=report:29@code:150000", 29,
     LOOKING + RESET + LOOKING + "  ERROR(29) Modem reports bad programming voltage\n",
     stops_near_code_byte(150000)},
    {"report_25_in_the_loader", "fault=report:25@loader:4000", 25,
     LOOKING + "  ERROR(25) Modem reports bad CRC\n",
     [](WholeRunTest& test, const RunResult&) {
         EXPECT_LE(static_cast<FaultTest&>(test).loader_stream().size(), 4001u + 14);
     }},
    {"unknown_byte_mid_stream", "fault=report:0x41@code:150000", 32, LOOKING + RESET + LOOKING + FALLBACK,
     stops_near_code_byte(150000)},
    {"premature_verdict_mid_stream", "fault=report:20@code:150000", 32, LOOKING + RESET + LOOKING + FALLBACK,
     stops_near_code_byte(150000)},
    {"xoff_held", "fault=xoff@code:150000", 13, LOOKING + RESET + LOOKING + NOT_RESPONDING,
     // The ring was last crowded a byte or two after the XOFF.
     ends_after_last_byte(180)},
    {"xoff_then_xon_2s_later", "fault=xoff:2s@code:150000", 0,
     LOOKING + RESET + LOOKING + "  Modem reports successful download!\n",
     [](WholeRunTest& test, const RunResult&) {
         auto& fault_test = static_cast<FaultTest&>(test);
         EXPECT_EQ(fault_test.code_stream(), code_image_bytes());
         const auto& times = fault_test.line().times;
         Nanoseconds longest = 0;
         for (size_t i = times.size() - code_image_bytes().size() + 1; i < times.size(); ++i)
             longest = std::max(longest, times[i] - times[i - 1]);
         EXPECT_GT(longest, 1'900'000'000u);
     }},
    {"verdict_after_10s", "fault=delay:10s@code.verdict", 0,
     LOOKING + RESET + LOOKING + "  Modem reports successful download!\n"},
    {"no_verdict", "fault=omit@code.verdict", 13, LOOKING + RESET + LOOKING + NOT_RESPONDING,
     ends_after_last_byte(273)},
    {"verdict_C8", "fault=replace:0xC8@code.verdict", 200, LOOKING + RESET + LOOKING + FALLBACK},
    {"loader_verdict_bad_crc", "fault=replace:25@loader.verdict", 25,
     LOOKING + "  ERROR(25) Modem reports bad CRC\n"},
    {"byte_lost_mid_stream", "fault=lose@code:100000", 24,
     LOOKING + RESET + LOOKING + "  ERROR(24) Modem reports bad line checksum\n"},
    {"connection_dropped_mid_stream", "fault=drop@code:200000", 13,
     LOOKING + RESET + LOOKING + NOT_RESPONDING},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
