// Soak: many whole downloads in a row over a noisy line, and a storm of
// received bytes that overflows the receive ring.
//
// The noise is the modem's own setting: every byte in either direction is
// lost, or arrives with one bit inverted, with a set probability.  Each
// rate is one test of SOAK_RUNS consecutive downloads (200 in all) on one
// PC and one modem (the user runs the program again after every failure,
// the modem keeping whatever the last run left).  Every run must end, give the
// machine back and release the keyboard; a run that reports success must
// have put the whole firmware in the flash; a run that the noise never
// touched must succeed.  Then a clean line: one more run must succeed and
// leave the flash holding exactly the carried images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>

#include "download_bench.h"
#include "program_records.h"
#include "devices/line.h"
#include "machine/machine.h"
#include "base/status.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "program/test_hooks.h"

using namespace vantor::pc;

namespace {

// Under the sanitizers a whole run takes some fifty times longer: fewer
// downloads per rate there, every path the same.
#ifdef RELIABILITY_SANITIZED
constexpr int SOAK_RUNS = 4;
#else
constexpr int SOAK_RUNS = 25;
#endif

uint64_t noise_hits(EmulatedModem& modem) {
    uint64_t hits = 0;
    for (const SessionSummary& s : modem.sessions()) hits += s.noise_lost + s.noise_flipped;
    return hits;
}

// The final message a quiet run prints for its exit code, written out here
// apart from the program's own table.  Codes without a message of their
// own (2, 17, 19, 31 and up, the bytes of negative statuses) show the
// fallback line.
std::string final_message_for(int exit_code) {
    switch (exit_code) {
    case 1: return "Download Aborted by User\n";
    case 3: return " OK\n";
    case 4: return "  ERROR(04) Unknown parameter in command line\n";
    case 5: return "  ERROR(05) Non Hexidecimal number\n";
    case 6: return "  ERROR(06) Syntax error in /A\n";
    case 7: return "  ERROR(07) Unsupported bit rate\n";
    case 8: return "  ERROR(08) Syntax error in /B\n";
    case 9: return "  ERROR(09) Unsupported COM port\n";
    case 10: return "  ERROR(10) Syntax error in /C\n";
    case 11: return "  ERROR(11) Unsupported IRQ number\n";
    case 12: return "  ERROR(12) Syntax error in /I\n";
    case 13: return "  ERROR(13) Modem not responding\n";
    case 14: return "  Handshake complete\n";
    case 15: return "  ERROR(15) Handshake failed\n\n  If you are attempting";
    case 16: return "  ERROR(16) Modem platform not compatible with VANTOR\n";
    case 18: return "  ERROR(18) Modem target country not compatible with VANTOR\n";
    case 21: return "  Erasing *FLASH* memory";
    case 22: return "  Erasure complete!\n";
    case 23: return "  Looking for modem\n";
    case 24: return "  ERROR(24) Modem reports bad line checksum\n";
    case 25: return "  ERROR(25) Modem reports bad CRC\n";
    case 26: return "  ERROR(26) Modem reports inter-gap timeout\n";
    case 27: return "  ERROR(27) Modem reports block erase error\n";
    case 28: return "  ERROR(28) Modem reports write error\n";
    case 29: return "  ERROR(29) Modem reports bad programming voltage\n";
    default: return "  ERROR(31) Unknown message encountered\n";
    }
}

// What a quiet run printed after its last progress line: its final message
// (and, after a failed handshake, the advice that follows it).
std::string after_progress(const std::string& output) {
    size_t end = 0;
    for (const char* line : {"  Looking for modem...\n", "  Waiting for modem to reset...\n"}) {
        const size_t at = output.rfind(line);
        if (at != std::string::npos) end = std::max(end, at + std::string(line).size());
    }
    return output.substr(end);
}

struct NoiseRate {
    const char* name;
    const char* probability;  // per byte, as the modem's noise setting takes it
    const char* modem_settings;  // more of the modem's settings, or ""
};

void PrintTo(const NoiseRate& rate, std::ostream* os) {
    *os << "noise=" << rate.probability << (*rate.modem_settings ? "," : "") << rate.modem_settings;
}

class NoisyLineSoak : public ::testing::TestWithParam<NoiseRate> {};

TEST_P(NoisyLineSoak, EveryRunEndsRightNothingIsLostAndACleanLineRecovers) {
    const NoiseRate& rate = GetParam();
    DownloadBench bench;
    std::string error;
    ASSERT_TRUE(bench.start_with_modem(std::string("noise=") + rate.probability + ",noise-key=7" +
                                         (*rate.modem_settings ? "," : "") + rate.modem_settings,
                                     error)) << error;
    bench.remove_config();

    std::map<int, int> outcomes;  // exit code -> runs
    int touched = 0;
    for (int i = 0; i < SOAK_RUNS; ++i) {
        const uint64_t hits_before = noise_hits(bench.modem());
        const BenchRun run = bench.run({"/Q"});
        const uint64_t hits = noise_hits(bench.modem()) - hits_before;
        const int code = run.outcome.exit_code;
        ++outcomes[code];
        if (hits > 0) ++touched;
        const std::string where = "run " + std::to_string(i + 1) + " (noise hit " + std::to_string(hits) +
                                  " byte(s)), exit " + std::to_string(code) + ": ";

        EXPECT_FALSE(run.outcome.timed_out) << where << "still running at the bound";
        EXPECT_EQ(run.machine_changes, "") << where << "machine not given back";
        EXPECT_TRUE(run.keyboard_released) << where << "keyboard not released";
        EXPECT_FALSE(run.key_leaked) << where << "a key typed during the download reached the BIOS";
        if (code == 0) {
            EXPECT_EQ(bench_flash_differences(bench.modem().flash().bytes()), "")
                << where << "success reported with the firmware damaged";
        } else {
            EXPECT_GT(hits, 0u) << where << "a run the noise never touched failed: " << run.last_message();
            const std::string expected = final_message_for(code);
            EXPECT_EQ(after_progress(run.output).substr(0, expected.size()), expected)
                << where << "not the final message of its exit code:\n" << run.output;
        }
    }

    ASSERT_TRUE(bench.replace_modem_keeping_flash("", error)) << error;
    const BenchRun clean = bench.run({"/Q"}, 0);
    EXPECT_EQ(clean.outcome.exit_code, 0) << clean.last_message();
    EXPECT_TRUE(clean.well_behaved());
    EXPECT_EQ(bench_flash_differences(bench.modem().flash().bytes()), "");

    std::printf("Soak, noise %s per byte: %d downloads, %d touched by noise;", rate.probability, SOAK_RUNS, touched);
    for (const auto& [code, count] : outcomes) std::printf(" exit %d: %d;", code, count);
    std::printf(" clean line afterwards: exit %d\n", clean.outcome.exit_code);
}

const NoiseRate NOISE_RATES[] = {
    {"one_in_ten_million", "1e-7", ""},
    {"one_in_a_million", "1e-6", ""},
    {"three_in_a_million", "3e-6", ""},
    {"one_in_a_hundred_thousand", "1e-5", ""},
    {"one_in_ten_thousand", "1e-4", ""},
    {"one_in_a_thousand", "1e-3", ""},
    // A slow flash paces the whole image with XOFF and XON, so the noise
    // also meets the modem's side of the line.
    {"slow_flash_one_in_a_million", "1e-6", "write-rate=3000"},
    {"slow_flash_one_in_a_hundred_thousand", "1e-5", "write-rate=3000"},
};

INSTANTIATE_TEST_SUITE_P(Rates, NoisyLineSoak, ::testing::ValuesIn(NOISE_RATES),
                         [](const ::testing::TestParamInfo<NoiseRate>& info) { return std::string(info.param.name); });

// A peer that sends a burst of bytes back to back at 57600 bit/s.
class Storm : public LineEndpoint {
public:
    void line_byte_from_pc(uint8_t, uint32_t) override {}

    // `count` bytes of the pattern, the first one frame time from now.
    void blow(size_t count, uint8_t first) {
        const Nanoseconds frame = line_frame_time(RATE);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = pattern(first, i);
            clock_schedule_in(frame * (i + 1), [byte] { line_send_to_pc(byte, RATE); });
        }
        clock_run_for(frame * (count + 2));
    }
    // The storm's bytes: a walk through every value but XON and XOFF.
    static uint8_t pattern(uint8_t first, size_t i) {
        uint8_t byte = static_cast<uint8_t>(first + i * 7);
        if (byte == XON || byte == XOFF) byte = static_cast<uint8_t>(byte + 1);
        return byte;
    }
    static constexpr uint32_t RATE = 57600;
};

uint16_t waiting() {
    return static_cast<uint16_t>((serial_link.rx_write_pos - serial_link.rx_read_pos) & (RX_RING_SIZE - 1));
}

// The ring is never overwritten: once 2047 bytes wait, later bytes are
// dropped and counted, and what waits is the oldest bytes in their order.
TEST(ReceiveRingStorm, AnOverflowKeepsTheOldestBytesInOrderAndCountsTheRest) {
    Storm storm;
    DownloadBench bench;
    bench.start_with_peer(&storm);
    reset_program_records();
    const MachineState before = machine_state_now();
    serial_install();

    // Far more than the ring holds, while nobody reads.
    storm.blow(5000, 0x20);
    EXPECT_EQ(waiting(), RX_RING_SIZE - 1);
    EXPECT_EQ(serial_link.rx_overflow_count, 5000 - (RX_RING_SIZE - 1));

    // Half of it read, then another storm across the ring's end.
    size_t taken = 0;
    for (; taken < 1000; ++taken) {
        uint8_t byte = 0;
        ASSERT_EQ(serial_get_byte(byte), -1);
        ASSERT_EQ(byte, Storm::pattern(0x20, taken)) << "byte " << taken;
    }
    storm.blow(3000, 0x90);
    EXPECT_EQ(waiting(), RX_RING_SIZE - 1);
    EXPECT_EQ(serial_link.rx_overflow_count, (5000 - (RX_RING_SIZE - 1)) + (3000 - 1000));

    // What waits: the rest of the first storm, then the start of the second.
    for (; taken < RX_RING_SIZE - 1; ++taken) {
        uint8_t byte = 0;
        ASSERT_EQ(serial_get_byte(byte), -1);
        ASSERT_EQ(byte, Storm::pattern(0x20, taken)) << "byte " << taken;
    }
    for (size_t i = 0; i < 1000; ++i) {
        uint8_t byte = 0;
        ASSERT_EQ(serial_get_byte(byte), -1);
        ASSERT_EQ(byte, Storm::pattern(0x90, i)) << "second storm, byte " << i;
    }
    uint8_t untouched = 0xA5;
    EXPECT_EQ(serial_get_byte(untouched), 0);
    EXPECT_EQ(untouched, 0xA5);
    EXPECT_EQ(serial_link.rx_read_pos, serial_link.rx_write_pos);
    EXPECT_LT(serial_link.rx_write_pos, RX_RING_SIZE);

    // The ring works on as before.
    storm.blow(10, 0x41);
    EXPECT_EQ(waiting(), 10);

    serial_remove();
    EXPECT_EQ(machine_state_now().differences_from(before), "");
}

}  // namespace
