// look_for_modem and wait_for_modem_reset: the erasure's two status bytes,
// the dots, the lines that always appear, and the bounds on both waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bios/bios.h"
#include "protocol/handshake.h"
#include "protocol/status_watch.h"
#include "protocol_fixture.h"
#include "base/run_state.h"
#include "base/status.h"
#include "serial/port_setup.h"

using namespace vantor::pc;

namespace {

const std::string LOOKING = "  Looking for modem...\n";
const std::string ERASING = "  Erasing *FLASH* memory";

class StatusWatchTest : public ProtocolTest {
protected:
    uint16_t look(uint8_t phase = PHASE_LOADER, uint16_t check = CHECK_LOADER) {
        const double start = ticks_now();
        const uint16_t found = look_for_modem(phase, check);
        elapsed_ticks = ticks_now() - start;
        ended_at = clock_now();
        return found;
    }
    // Ticks from the modem's hearing the last of the phase bytes, or from
    // the arrival of its first status byte, to the end of the watch.
    uint64_t ticks_after_phase_bytes() const { return ticks_by(ended_at) - ticks_by(modem->heard.back().at); }
    uint64_t ticks_after_first_status_byte() const {
        const Nanoseconds arrived =
            modem->heard.back().at + modem->script.status_delays[0] + line_frame_time(chosen_rate());
        return ticks_by(ended_at) - ticks_by(arrived);
    }
    double elapsed_ticks = 0;
    Nanoseconds ended_at = 0;
};

TEST_F(StatusWatchTest, VerboseErasureShowsItsMessageAndADotPerEighteenTicks) {
    // 22 comes about 3.45 s (63 ticks) after 21: dots at 18, 36 and 54.
    modem->script.status_delays = {ms(50), ms(3500)};

    EXPECT_EQ(look(), 1);

    EXPECT_EQ(run_state.status, ST_ERASURE_COMPLETE);
    EXPECT_EQ(output(), LOOKING + ERASING + "...\n");
}

TEST_F(StatusWatchTest, QuietErasureShowsOnlyTheSearch) {
    run_state.verbose = 0;
    modem->script.status_delays = {ms(50), ms(3500)};

    EXPECT_EQ(look(), 1);

    EXPECT_EQ(run_state.status, ST_ERASURE_COMPLETE);
    EXPECT_EQ(output(), LOOKING);
}

TEST_F(StatusWatchTest, FirstByteIsShownWhateverItIsAndOnlyTheSecondDecides) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t found;
        ModemStatus status;
        std::string shown;
    };
    const Case cases[] = {
        {{22, 22}, 1, ST_ERASURE_COMPLETE, LOOKING + "  Erasure complete!\n.\n"},
        {{21, 27}, 0, ST_BLOCK_ERASE_ERROR, LOOKING + ERASING + ".\n"},
        {{21, 0xE0}, 0, -32, LOOKING + ERASING + ".\n"},
        {{21, 21}, 0, ST_ERASING_FLASH, LOOKING + ERASING + ".\n"},
        // No image has been checked yet: a 20 here is no verdict.
        {{21, 20}, 0, ST_UNKNOWN_REPORT, LOOKING + ERASING + ".\n"},
        {{27, 22}, 1, ST_ERASURE_COMPLETE,
         LOOKING + "  ERROR(27) Modem reports block erase error\n.\n"},
    };
    for (const Case& c : cases) {
        restart(1, 2);
        modem->script.status_bytes = c.bytes;
        modem->script.status_delays = {ms(50), ms(1500)};
        const std::string label = "status bytes " + hex(c.bytes);

        EXPECT_EQ(look(), c.found) << label;

        EXPECT_EQ(run_state.status, c.status) << label;
        EXPECT_EQ(output(), c.shown) << label;
        EXPECT_GT(elapsed_ticks, 1.4 * 18.2) << label << ": waited for the second byte";
    }
}

TEST_F(StatusWatchTest, StatusBytesRightBehindTheIdentityGiveTheResultAtOnce) {
    // The modem sends both status bytes right behind its identity.
    modem->script.identity = {0x00, 13, 0x00, 0x00, 21, 22};
    modem->script.status_bytes = {};

    EXPECT_EQ(look(), 1);

    EXPECT_EQ(output(), LOOKING + ERASING + "\n");
    EXPECT_EQ(rx_waiting(), 0);
}

TEST_F(StatusWatchTest, FailedHandshakeReadsNoStatusByte) {
    modem->script.identity = {0x00, 5, 0x00, 0x00, 21, 22};

    EXPECT_EQ(look(), 0);
    run_for(ms(5));

    EXPECT_EQ(run_state.status, ST_PLATFORM_MISMATCH);
    EXPECT_EQ(rx_waiting(), 2);
    EXPECT_EQ(output(), LOOKING);
}

TEST_F(StatusWatchTest, SilenceAfterTheHandshakeEndsWithNotResponding) {
    modem->script.status_bytes = {};

    EXPECT_EQ(look(), 0);

    EXPECT_EQ(run_state.status, ST_NOT_RESPONDING);
    EXPECT_EQ(output(), LOOKING);
    // The first status byte gets 180 ticks from the end of the handshake.
    EXPECT_EQ(ticks_after_phase_bytes(), 180u);
}

TEST_F(StatusWatchTest, ErasureThatNeverFinishesEndsAfterTwoMinutes) {
    modem->script.status_bytes = {21};

    EXPECT_EQ(look(), 0);

    EXPECT_EQ(run_state.status, ST_NOT_RESPONDING);
    // A dot every 18 ticks of the 2184, then the line is ended.
    EXPECT_EQ(output(), LOOKING + ERASING + std::string(121, '.') + "\n");
    EXPECT_EQ(ticks_after_first_status_byte(), 2184u);
}

TEST_F(StatusWatchTest, ResetWaitAnnouncesItselfAndSleepsFourSeconds) {
    for (uint16_t verbose : {1, 0}) {
        restart(1, 2);
        run_state.verbose = verbose;
        serial_remove();
        const uint32_t start = bios_tick_count();

        EXPECT_EQ(wait_for_modem_reset(), 1);

        // Four seconds by the BIOS clock, in whole ticks: 73.
        EXPECT_EQ(bios_tick_count() - start, 73u) << "verbose " << verbose;
        EXPECT_EQ(output(), "  Waiting for modem to reset...\n") << "verbose " << verbose;
    }
}

}  // namespace
