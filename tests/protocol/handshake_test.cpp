// run_handshake against a scripted modem: the bytes on the line and their
// rates, the verdict on the identity, and the time each failure takes.
#include <gtest/gtest.h>

#include "payload/image.h"
#include "protocol/handshake.h"
#include "protocol_fixture.h"
#include "machine/machine.h"
#include "base/link_settings.h"
#include "base/run_state.h"
#include "serial/serial_link.h"
#include "devices/uart.h"
#include "devices/timer.h"
#include "wake_up.h"

using namespace vantor::pc;

namespace {

using State = ScriptedModem::State;

std::vector<uint8_t> expected_wake_up() { return carried_wake_up(); }

std::vector<uint8_t> phase_and_check(uint8_t phase, uint16_t check) {
    return {phase, static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check & 0xFF)};
}

class HandshakeTest : public ProtocolTest {
protected:
    // Runs the handshake and lets the bytes it queued reach the modem.
    ModemStatus handshake(uint8_t phase = PHASE_LOADER, uint16_t check = CHECK_LOADER) {
        start_tick = ticks();
        ModemStatus result = run_handshake(phase, check);
        elapsed_ticks = ticks() - start_tick;
        run_for(ms(20));
        return result;
    }

    std::vector<uint32_t> rates_in(State state) const {
        std::vector<uint32_t> rates;
        for (const auto& h : modem->heard)
            if (h.state == state) rates.push_back(h.rate);
        return rates;
    }

    // Timer ticks from the start of the handshake to its end: every way a
    // handshake fails ends at a tick.
    uint64_t start_tick = 0;
    uint64_t elapsed_ticks = 0;
};

TEST_F(HandshakeTest, CompletesAndSendsTheLoaderPhaseAtTheChosenRate) {
    // The modem echoes "AT" and flow-control bytes before its reply: skipped.
    modem->script.before_wake_up_reply = {'A', 'T', 0x11, 0x13, 0x3E};

    EXPECT_EQ(handshake(), ST_HANDSHAKE_COMPLETE);

    EXPECT_EQ(modem->heard_in(State::WakeUp), expected_wake_up());
    EXPECT_EQ(modem->heard_in(State::Probe), std::vector<uint8_t>{SPEED_PROBE});
    EXPECT_EQ(modem->phase_bytes, phase_and_check(PHASE_LOADER, LOADER_FLASH_CHECK));
    for (uint32_t rate : rates_in(State::WakeUp)) EXPECT_EQ(rate, 57600u);
    EXPECT_EQ(rates_in(State::Probe), std::vector<uint32_t>{PROBE_RATE});
    for (uint32_t rate : rates_in(State::Phase)) EXPECT_EQ(rate, 57600u);
    EXPECT_EQ(run_state.platform_ok, 1);
    // Back at the chosen rate, in the settings and in the divisor latch.
    EXPECT_EQ(link_settings.divisor, 2);
    EXPECT_EQ(uart_divisor(*machine_wired_uart()), 2u);
    EXPECT_EQ(modem->all_heard().size(), expected_wake_up().size() + 1 + 3);
}

TEST_F(HandshakeTest, CheckSelectPicksTheFlashCheckValue) {
    struct Case {
        uint8_t phase;
        uint16_t check_select;
        uint16_t expected_check;
    };
    const Case cases[] = {
        {PHASE_LOADER, 1, LOADER_FLASH_CHECK},
        {PHASE_CODE, 2, CODE_FLASH_CHECK},
        {PHASE_CODE, 0, LOADER_FLASH_CHECK},
        {PHASE_LOADER, 7, LOADER_FLASH_CHECK},
    };
    for (const Case& c : cases) {
        restart(1, 2);
        EXPECT_EQ(handshake(c.phase, c.check_select), ST_HANDSHAKE_COMPLETE);
        EXPECT_EQ(modem->phase_bytes, phase_and_check(c.phase, c.expected_check))
            << "check_select " << c.check_select;
    }
}

TEST_F(HandshakeTest, AnyOfTheFourWakeUpRepliesWillDo) {
    for (uint8_t reply : {0x3F, 0xE3, 0xE4, 0xE5}) {
        restart(1, 2);
        modem->script.wake_up_reply = reply;
        EXPECT_EQ(handshake(), ST_HANDSHAKE_COMPLETE) << "reply " << int(reply);
    }
}

TEST_F(HandshakeTest, IdentityDecidesTheVerdict) {
    struct Case {
        std::vector<uint8_t> identity;
        uint16_t platform_ok_before;
        ModemStatus expected;
        uint16_t platform_ok_after;
    };
    const Case cases[] = {
        {{0x00, 13, 0x00, 0x00}, 0, ST_HANDSHAKE_COMPLETE, 1},
        {{0x00, 12, 0x00, 0x00}, 0, ST_HANDSHAKE_COMPLETE, 1},
        {{0x00, 2, 0x00, 0x00}, 0, ST_HANDSHAKE_COMPLETE, 1},
        {{0x00, 9, 0x00, 0x00}, 0, ST_HANDSHAKE_COMPLETE, 1},
        // Country and spare byte are not examined.
        {{0xFF, 13, 0x00, 0xA5}, 0, ST_HANDSHAKE_COMPLETE, 1},
        {{0x00, 5, 0x00, 0x00}, 0, ST_PLATFORM_MISMATCH, 0},
        {{0x00, 0x8D, 0x00, 0x00}, 0, ST_PLATFORM_MISMATCH, 0},
        // A platform accepted earlier in the run stays accepted.
        {{0x00, 5, 0x00, 0x00}, 1, ST_HANDSHAKE_COMPLETE, 1},
        {{0x00, 13, 0x01, 0x00}, 0, ST_HANDSHAKE_FAILED, 1},
        {{0x00, 5, 0x01, 0x00}, 1, ST_HANDSHAKE_FAILED, 1},
        // The platform mismatch takes precedence over position 3.
        {{0x00, 5, 0x01, 0x00}, 0, ST_PLATFORM_MISMATCH, 0},
    };
    for (const Case& c : cases) {
        restart(1, 2);
        modem->script.identity = c.identity;
        run_state.platform_ok = c.platform_ok_before;
        const std::string label = "identity " + hex(c.identity) + ", platform_ok " +
                                  std::to_string(c.platform_ok_before);

        EXPECT_EQ(handshake(PHASE_CODE, CHECK_CODE), c.expected) << label;

        const std::vector<uint8_t> sent = c.expected == ST_HANDSHAKE_COMPLETE
                                              ? phase_and_check(PHASE_CODE, CODE_FLASH_CHECK)
                                              : std::vector<uint8_t>{0x00};
        EXPECT_EQ(modem->phase_bytes, sent) << label;
        EXPECT_EQ(run_state.platform_ok, c.platform_ok_after) << label;
        EXPECT_LT(elapsed_ticks, 20u) << label << ": the verdict waits for nothing";
    }
}

TEST_F(HandshakeTest, ShortIdentityFailsWhenTheBudgetRunsOut) {
    modem->script.identity = {0x00, 13};

    EXPECT_EQ(handshake(), ST_HANDSHAKE_FAILED);

    EXPECT_EQ(modem->phase_bytes, std::vector<uint8_t>{0x00});
    EXPECT_EQ(elapsed_ticks, 180u);
    EXPECT_EQ(run_state.platform_ok, 0);
}

TEST_F(HandshakeTest, SilentModemFailsAfterTheWholeBudgetAndTheDrain) {
    modem->script.deaf = true;

    EXPECT_EQ(handshake(), ST_HANDSHAKE_FAILED);

    // 180 ticks of reply wait, then the probe and 2 ticks of drain.
    EXPECT_EQ(elapsed_ticks, 182u);
    std::vector<uint8_t> sent = expected_wake_up();
    sent.push_back(SPEED_PROBE);
    EXPECT_EQ(modem->all_heard(), sent) << "no refusal byte after a failed speed proof";
    EXPECT_EQ(modem->heard.back().rate, PROBE_RATE);
}

TEST_F(HandshakeTest, WrongEchoFailsOnlyWhenTheBudgetIsUsedUp) {
    struct Case {
        const char* name;
        std::vector<uint8_t> before_echo;
        uint32_t echo_rate;
        bool echo;
    };
    const Case cases[] = {
        {"stray byte before the echo", {0x52}, ECHO_RATE, true},
        {"echo at the probe rate", {}, PROBE_RATE, true},
        {"echo at the chosen rate", {}, 57600, true},
    };
    for (const Case& c : cases) {
        restart(1, 2);
        modem->script.before_echo = c.before_echo;
        modem->script.echo_rate = c.echo_rate;

        EXPECT_EQ(handshake(), ST_HANDSHAKE_FAILED) << c.name;

        EXPECT_EQ(elapsed_ticks, 180u) << c.name;
        EXPECT_TRUE(modem->phase_bytes.empty()) << c.name << ": nothing sent after the probe";
        EXPECT_EQ(modem->heard.size(), expected_wake_up().size() + 1) << c.name;
        // The echo rate stays in force on this path.
        EXPECT_EQ(link_settings.divisor, 12) << c.name;
    }
}

// The drain lasts two ticks from the probe.  The probe goes out 21.9 ms
// after the start (the wake-up, the modem's 20 ms, its reply), so the
// drain's ticks are those at 54.9 and 109.8 ms; the echo comes 150 ms
// after the probe.
TEST_F(HandshakeTest, BytesHeardAtTheProbeRateAreDrained) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Nanoseconds delay;
    };
    const Case cases[] = {
        // Among them a probe byte: only what arrives after the drain counts.
        {"right after the probe", {0x51, 0x00, 0xAA, 0x51}, 0},
        {"between the drain's two ticks", {0xAA}, ms(77)},
    };
    for (const Case& c : cases) {
        restart(1, 2);
        modem->script.at_probe_rate = c.bytes;
        modem->script.at_probe_rate_delay = c.delay;

        EXPECT_EQ(handshake(), ST_HANDSHAKE_COMPLETE) << c.name;

        const Nanoseconds probe_heard = modem->heard.at(expected_wake_up().size()).at;
        const Nanoseconds last_arrived =
            probe_heard + c.delay + c.bytes.size() * line_frame_time(PROBE_RATE);
        EXPECT_LT(ticks_by(last_arrived), 2u) << c.name << ": the bytes land inside the drain";
    }
}

// The echo and the tick that ends the budget both come while the program
// is between two looks at the line (on a PC any two interrupts can): the
// echo counts as too late, and nothing more is sent.
TEST_F(HandshakeTest, AnEchoThatComesWithTheLastTickIsTooLate) {
    modem->script.echo = false;
    const Nanoseconds last_tick = timer_tick_time(ticks() + HANDSHAKE_TICKS);
    clock_schedule(last_tick - ms(1), [last_tick] {
        line_send_to_pc(SPEED_PROBE, ECHO_RATE);
        clock_run_until(last_tick);
    });

    EXPECT_EQ(handshake(), ST_HANDSHAKE_FAILED);

    EXPECT_EQ(elapsed_ticks, 180u);
    EXPECT_TRUE(modem->phase_bytes.empty()) << "no refusal byte: " << hex(modem->phase_bytes);
    EXPECT_EQ(modem->heard.size(), expected_wake_up().size() + 1);
}

TEST_F(HandshakeTest, NoWakeUpReplyStillProbesAndFails) {
    // Not one of the four replies: the reply wait runs to the end of the
    // budget, and then the echo is too late.
    modem->script.wake_up_reply = 0x40;

    EXPECT_EQ(handshake(), ST_HANDSHAKE_FAILED);

    EXPECT_EQ(modem->heard_in(State::Probe), std::vector<uint8_t>{SPEED_PROBE});
    EXPECT_TRUE(modem->phase_bytes.empty());
    EXPECT_EQ(elapsed_ticks, 180u + 2);
}

TEST_F(HandshakeTest, SpeedSwitchScalesWithTheClockMultiplier) {
    for (uint32_t multiplier : {1u, 2u, 4u, 8u}) {
        restart(multiplier, 2);
        link_settings.multiplier = static_cast<uint8_t>(multiplier);

        EXPECT_EQ(handshake(), ST_HANDSHAKE_COMPLETE) << "multiplier " << multiplier;

        // Divisors 6 and 12 times the multiplier give 19200 and 9600 bit/s.
        EXPECT_EQ(rates_in(State::Probe), std::vector<uint32_t>{PROBE_RATE});
        for (uint32_t rate : rates_in(State::Phase)) EXPECT_EQ(rate, chosen_rate());
        EXPECT_EQ(uart_divisor(*machine_wired_uart()), 2u);
        EXPECT_EQ(link_settings.divisor, 2);
    }
}

TEST_F(HandshakeTest, PauseLeftFromAnEarlierStreamDoesNotHoldTheWakeUp) {
    serial_link.xoff_received = 1;

    EXPECT_EQ(handshake(), ST_HANDSHAKE_COMPLETE);
    EXPECT_EQ(modem->heard_in(State::WakeUp), expected_wake_up());
}

}  // namespace
