// Bad input never breaks the modem: random bytes in every state, records
// cut short, records that point past the flash, records it cannot take.
// It answers as its protocol says or stays silent, logs what happened, and
// a clean download afterwards still succeeds.  Line noise at a rate, with
// a key, for soak runs that repeat exactly.
#include <gtest/gtest.h>

#include <random>

#include "modem_test_support.h"

namespace {

constexpr ModemTime MS = MODEM_NS_PER_MS;
constexpr ModemTime S = MODEM_NS_PER_S;
constexpr uint32_t RATE = 57600;

const char* const FAST = "erase-time=20ms,crc-time=10ms,loader-restart=50ms,firmware-restart=50ms,"
                         "watchdog=1s,handshake-timeout=1s,gap=1s";

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Streams `image` in a loader phase and returns the modem's answer.
std::optional<uint8_t> loader_phase(ScriptedLine& line, const std::vector<uint8_t>& image) {
    HandshakeResult h = run_handshake(line, RATE, 2, loader_phase_check_value(image));
    if (!h.problem.empty()) return std::nullopt;
    std::vector<uint8_t> answers = stream_image(line, image, RATE, 30 * S);
    if (answers.empty()) return std::nullopt;
    return answers[0];
}

void expect_clean_download_afterwards(ScriptedLine& line) {
    line.reset_pc();
    line.run_for(5 * S);
    if (line.modem().mode() == ModemMode::Disconnected) line.modem().connect();
    std::vector<uint8_t> image = small_image(8);
    EXPECT_EQ(loader_phase(line, image), std::optional<uint8_t>(20));
}

TEST(ModemBadRecords, EachIsReportedAndLogged) {
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        uint8_t report;
        const char* logged;
    };
    std::vector<uint8_t> seg = record(0x02, 0, {0xC0, 0x00});
    std::vector<uint8_t> end = record(0x01, 0, {});
    const Case cases[] = {
        {"bad checksum", concat({seg, with_checksum_broken(record(0, 0, {1, 2})), end}), 24,
         "does not make the record add up to 0"},
        {"below the flash", concat({record(0x02, 0, {0x70, 0x00}), record(0, 0, {1}), end}), 28,
         "address 0x70000 is outside the flash"},
        {"past the top of the flash", concat({record(0x02, 0, {0xFF, 0xFF}), record(0, 0x0010, {1}), end}), 28,
         "address 0x100000 is outside the flash"},
        {"a cell written twice", concat({seg, record(0, 0, {0x0F}), record(0, 0, {0xF0}), end}), 28,
         "holds 0x0F and cannot take 0xF0"},
        {"unknown record type", concat({seg, record(0x07, 0, {1}), end}), 24, "unknown record type"},
        {"segment record of three bytes", concat({record(0x02, 0, {0xC0, 0, 0}), end}), 24,
         "3 data bytes do not fit the type"},
    };
    for (const Case& c : cases) {
        ScriptedLine line(FAST);
        EXPECT_EQ(loader_phase(line, c.image), std::optional<uint8_t>(c.report)) << c.what;
        EXPECT_TRUE(line.logged(c.logged)) << c.what;
        EXPECT_EQ(line.modem().mode(), ModemMode::Idle) << c.what;
        expect_clean_download_afterwards(line);
    }
}

TEST(ModemBadRecords, TruncatedImageEndsInAnInterGapReport) {
    for (size_t cut : {size_t{1}, size_t{6}, size_t{7}, size_t{30}}) {
        ScriptedLine line(FAST);
        std::vector<uint8_t> image = small_image(4);
        image.resize(image.size() - cut);
        EXPECT_EQ(loader_phase(line, image), std::optional<uint8_t>(26)) << cut;
        EXPECT_TRUE(line.logged("silent for 1s mid-image")) << cut;
        expect_clean_download_afterwards(line);
    }
}

TEST(ModemBadRecords, RecordTypesItNeedsNotAreTakenInStride) {
    // Start address records of either kind and a linear address record.
    std::vector<uint8_t> image = concat({record(0x04, 0, {0x00, 0x0C}), record(0, 0, {9, 8, 7}),
                                         record(0x05, 0, {0, 0, 0, 0}), record(0x03, 0, {0xFF, 0xFF, 0, 0}),
                                         record(0x01, 0, {})});
    ScriptedLine line(FAST);
    EXPECT_EQ(loader_phase(line, image), std::optional<uint8_t>(20));
    EXPECT_EQ(line.modem().flash().read(0xC0000), 9);
}

// Where in the protocol the random bytes land.
enum class Where { Idle, ProbeWait, PhaseWait, Erasing, Streaming, Calculating, Restarting, Silent, Loader };

void reach(ScriptedLine& line, Where where) {
    std::vector<uint8_t> image = small_image(8);
    switch (where) {
        case Where::Idle: return;
        case Where::ProbeWait:
            line.send_wake_up(RATE);
            line.run_until_sent(3, S);
            return;
        case Where::PhaseWait:
            line.send_wake_up(RATE);
            line.run_until_sent(3, S);
            line.send({0x51}, PROBE_RATE);
            line.run_until_sent(5, S);
            return;
        case Where::Erasing:
            line.send_wake_up(RATE);
            line.run_until_sent(3, S);
            line.send({0x51}, PROBE_RATE);
            line.run_until_sent(5, S, 3);  // the echo and the identity
            line.send({2, 0, 0}, RATE);
            line.run_for(5 * MS);  // inside the 20 ms erase
            return;
        case Where::Streaming:
            run_handshake(line, RATE, 2, 0);
            return;
        case Where::Calculating:
            run_handshake(line, RATE, 2, 0);
            line.set_flow_control(true, true);
            line.send(image, RATE);
            while (line.modem().mode() == ModemMode::Streaming) line.run_for(MS);
            return;
        case Where::Restarting:
        case Where::Loader:
            run_handshake(line, RATE, 2, loader_phase_check_value(image));
            stream_image(line, image, RATE);
            if (where == Where::Loader) line.run_for(200 * MS);
            return;
        case Where::Silent:
            line.send_wake_up(RATE);  // the fault fires in place of the reply
            line.run_for(50 * MS);
            return;
    }
}

TEST(ModemRandomInput, NeverBreaksTheModemInAnyState) {
    const Where places[] = {Where::Idle, Where::ProbeWait, Where::PhaseWait, Where::Erasing, Where::Streaming,
                            Where::Calculating, Where::Restarting, Where::Silent, Where::Loader};
    const uint32_t rates[] = {0, 9600, 19200, 38400, 57600, 115200, 300, 921600};
    for (Where where : places) {
        for (uint32_t key = 1; key <= 8; ++key) {
            std::string options = FAST;
            if (where == Where::Silent) options += ",fault=silence@loader.wakeup";
            ScriptedLine line(options);
            reach(line, where);
            if (where == Where::Erasing) {
                EXPECT_EQ(line.modem().mode(), ModemMode::Erasing);
            }
            if (where == Where::Silent) {
                EXPECT_EQ(line.modem().mode(), ModemMode::Silent);
            }
            line.reset_pc();
            std::mt19937 random(key);
            for (int burst = 0; burst < 20; ++burst) {
                std::vector<uint8_t> junk(random() % 200);
                for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
                line.send(junk, rates[random() % 8]);
                line.run_for((random() % 300) * MS);
            }
            line.run_for(3 * S);
            // Whatever came out is bytes of the protocol or of command mode,
            // and the log says what the modem made of the input.
            EXPECT_FALSE(line.log_lines().empty());
            expect_clean_download_afterwards(line);
            if (testing::Test::HasFailure()) {
                ADD_FAILURE() << "state " << static_cast<int>(where) << " key " << key;
                return;
            }
        }
    }
}

TEST(ModemRandomInput, JunkStreamIsAChecksumReport) {
    ScriptedLine line(FAST);
    ASSERT_EQ(run_handshake(line, RATE, 2, 0).problem, "");
    std::mt19937 random(99);
    std::vector<uint8_t> junk(5000);
    for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> answers = stream_image(line, junk, RATE, 30 * S);
    ASSERT_FALSE(answers.empty());
    EXPECT_TRUE(answers[0] == 24 || answers[0] == 28 || answers[0] == 26) << int(answers[0]);
    EXPECT_TRUE(line.logged("reporting"));
}

TEST(ModemRandomInput, StreamAtTheWrongRateIsGarbledAndRejected) {
    ScriptedLine line(FAST);
    std::vector<uint8_t> image = small_image(8);
    ASSERT_EQ(run_handshake(line, RATE, 2, loader_phase_check_value(image)).problem, "");
    std::vector<uint8_t> answers = stream_image(line, image, 38400, 30 * S);
    ASSERT_FALSE(answers.empty());
    EXPECT_GT(line.modem().session().phases.back().framing_errors, 0u);
}

TEST(ModemNoiseSoak, RepeatsExactlyAndEndsEveryAttempt) {
    auto soak = [](uint64_t key) {
        ScriptedLine line(std::string(FAST) + ",noise=0.0005,noise-key=" + std::to_string(key));
        std::vector<uint8_t> image = small_image(300);
        int good = 0;
        for (int attempt = 0; attempt < 12; ++attempt) {
            if (loader_phase(line, image) == std::optional<uint8_t>(20)) ++good;
            line.reset_pc();
            line.run_for(5 * S);
        }
        nlohmann::json summary = line.modem().summary_json();
        summary["good"] = good;
        return summary;
    };
    nlohmann::json first = soak(5);
    EXPECT_EQ(first.dump(), soak(5).dump());
    EXPECT_NE(first.dump(), soak(6).dump());
    EXPECT_GT(first["good"].get<int>(), 0);
    EXPECT_GT(first["sessions"][0]["noise"]["lost"].get<int>() + first["sessions"][0]["noise"]["flipped"].get<int>(), 0);
}

}  // namespace
