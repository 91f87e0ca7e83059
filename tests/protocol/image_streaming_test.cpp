// The two phase operations and their senders against a scripted modem that
// has erased its flash: the bytes on the line, the modem's reports and
// flow control, the verdict, and what a verbose run shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "carried_images.h"
#include "payload/image.h"
#include "protocol/image_streaming.h"
#include "protocol_fixture.h"
#include "base/run_state.h"
#include "base/status.h"
#include "serial/serial_link.h"
#include "reference_figures.h"

namespace {

std::vector<uint8_t> loader_bytes() { return carried_loader_image(); }

std::vector<uint8_t> code_bytes() { return carried_code_image(); }

const std::vector<uint8_t>& loader() {
    static const std::vector<uint8_t> bytes = loader_bytes();
    return bytes;
}

const std::vector<uint8_t>& code() {
    static const std::vector<uint8_t> bytes = code_bytes();
    return bytes;
}

std::string empty_bar() {
    return "  " + std::string(REFERENCE_BAR_CELLS, '\xB0') + std::string(REFERENCE_BAR_CELLS, '\x08');
}

class ImageStreamingTest : public ProtocolTest {
protected:
    // The longest silence on the line towards the modem, in seconds.
    double longest_gap() const {
        Nanoseconds gap = 0;
        for (size_t i = 1; i < modem->image_at.size(); ++i)
            gap = std::max(gap, modem->image_at[i] - modem->image_at[i - 1]);
        return static_cast<double>(gap) / 1e9;
    }
};

TEST_F(ImageStreamingTest, LoaderGoesOutByteForByteAndTheVerdictEndsThePhase) {
    modem->expect_image(loader().size());

    EXPECT_EQ(transmit_loader(), 1);

    EXPECT_EQ(run_state.status, ST_DOWNLOAD_OK);
    EXPECT_EQ(modem->image, loader());
    EXPECT_EQ(serial_link.flow_control_active, 0);
    EXPECT_EQ(output(), "  Transmitting Loader...\n  Modem Calculating CRC...\n");
}

// Cell j of the bar is drawn just before byte j x 7728 is queued.  The
// modem's ear tells when to look: around every cell's byte, the bytes the
// program has queued (those heard, those in the UART and those in the
// ring) are set against the cells drawn by then.
TEST_F(ImageStreamingTest, CodeImageFillsTheBarWithFiftyCells) {
    ASSERT_EQ(code().size(), REFERENCE_CODE_BYTES);
    modem->expect_image(code().size());
    struct Look {
        size_t queued;
        size_t cells;
    };
    std::vector<Look> looks;
    const size_t bar_start = std::string("  Transmitting Modem Code...\n").size() + empty_bar().size();
    for (size_t j = 1; j <= REFERENCE_BAR_CELLS; ++j) {
        for (size_t heard = j * REFERENCE_BAR_CELL_BYTES - 14; heard <= j * REFERENCE_BAR_CELL_BYTES + 1; ++heard) {
            modem->script.actions.push_back({heard, {}, 0, [this, &looks, heard, bar_start] {
                // At most 13 bytes are ahead of the line, so the ring's
                // write position tells how many.
                const size_t ahead = (tx_write_position() - heard) & (TX_RING_SIZE - 1);
                const std::string out = output();
                const size_t cells = out.size() > bar_start
                    ? static_cast<size_t>(std::count(out.begin() + static_cast<long>(bar_start), out.end(), '\xDB'))
                    : 0;
                looks.push_back({heard + ahead, cells});
            }});
        }
    }

    EXPECT_EQ(transmit_modem_code(), 1);

    EXPECT_EQ(run_state.status, ST_DOWNLOAD_OK);
    EXPECT_EQ(modem->image, code());
    EXPECT_EQ(output(), "  Transmitting Modem Code...\n" + empty_bar() +
                            std::string(REFERENCE_BAR_CELLS, '\xDB') + "\n  Modem Calculating CRC...\n");
    // The program queues in bursts, so not every count is seen; make sure
    // the looks caught both sides of a cell's byte.
    bool just_before = false, just_at = false;
    for (const Look& look : looks) {
        EXPECT_EQ(look.cells, look.queued / REFERENCE_BAR_CELL_BYTES) << "with " << look.queued << " bytes queued";
        just_before |= look.queued % REFERENCE_BAR_CELL_BYTES == REFERENCE_BAR_CELL_BYTES - 1;
        just_at |= look.queued % REFERENCE_BAR_CELL_BYTES == 0;
    }
    EXPECT_TRUE(just_before && just_at);
    // Flow control stays on for the configuration replay.
    EXPECT_EQ(serial_link.flow_control_active, 1);
}

TEST_F(ImageStreamingTest, QuietPhasesShowNothingAndSendTheSameBytes) {
    run_state.verbose = 0;
    modem->expect_image(loader().size());
    EXPECT_EQ(transmit_loader(), 1);
    EXPECT_EQ(modem->image, loader());

    restart(1, 2);
    run_state.verbose = 0;
    modem->expect_image(code().size());
    EXPECT_EQ(transmit_modem_code(), 1);
    EXPECT_EQ(modem->image, code());

    EXPECT_EQ(output(), "");
}

// A report from the modem ends the transfer at once: the program queues at
// most the byte it was handling when the report landed.  Every byte is
// tried in the loader phase, a few in the middle of the code image.
TEST_F(ImageStreamingTest, AnyByteFromTheModemMidStreamEndsTheTransfer) {
    struct Case {
        uint8_t byte;
        ModemStatus expected;
        bool in_code_phase_too;
    };
    const Case cases[] = {
        {24, ST_BAD_LINE_CHECKSUM, false}, {25, ST_BAD_CRC, true},
        {26, ST_INTER_GAP_TIMEOUT, false}, {27, ST_BLOCK_ERASE_ERROR, false},
        {28, ST_WRITE_ERROR, false},       {29, ST_BAD_VOLTAGE, true},
        {0x41, ST_UNKNOWN_REPORT, true},   {20, ST_UNKNOWN_REPORT, false},
        {23, ST_UNKNOWN_REPORT, false},    {30, ST_UNKNOWN_REPORT, false},
        {0xFF, ST_UNKNOWN_REPORT, false},
    };
    for (const Case& c : cases) {
        for (bool code_phase : {false, true}) {
            if (code_phase && !c.in_code_phase_too) continue;
            restart(1, 2);
            const size_t at = code_phase ? 150000 : 4000;
            modem->expect_image(code_phase ? code().size() : loader().size());
            uint16_t queued_at_arrival = 0;
            modem->script.actions.push_back(
                {at, {c.byte}, 0, [&queued_at_arrival] { queued_at_arrival = tx_write_position(); }});
            const std::string label = std::string(code_phase ? "code" : "loader") + " phase, byte " +
                                      std::to_string(c.byte);

            const uint16_t result = code_phase ? transmit_modem_code() : transmit_loader();

            EXPECT_EQ(result, 0) << label;
            EXPECT_EQ(run_state.status, c.expected) << label;
            const uint16_t queued_after = static_cast<uint16_t>(
                (tx_write_position() - queued_at_arrival) & (TX_RING_SIZE - 1));
            EXPECT_LE(queued_after, 1) << label;
            EXPECT_EQ(output().find("Calculating"), std::string::npos) << label;
            EXPECT_EQ(serial_link.flow_control_active, code_phase ? 1 : 0) << label;
        }
    }
}

TEST_F(ImageStreamingTest, XoffHeldEndsTheTransferAfterTheStallBudget) {
    modem->expect_image(loader().size());
    Nanoseconds xoff_at = 0;
    modem->script.actions.push_back({3000, {XOFF}, 0, [&xoff_at] { xoff_at = clock_now(); }});

    EXPECT_EQ(transmit_loader(), 0);

    EXPECT_EQ(run_state.status, ST_NOT_RESPONDING);
    // The ring was last crowded just before the XOFF landed; the stall
    // budget ends at the 180th tick after that.
    EXPECT_EQ(ticks_by(clock_now()) - ticks_by(xoff_at), 180u);
    // What was in THR and the shift register when it landed still goes out.
    EXPECT_LE(modem->image.size(), 3000u + 3);
    EXPECT_EQ(serial_link.flow_control_active, 0);
    EXPECT_EQ(output(), "  Transmitting Loader...\n");
}

TEST_F(ImageStreamingTest, XoffThenXonPausesWithoutLosingOrRepeatingAByte) {
    modem->expect_image(code().size());
    for (size_t at : {1000u, 100000u, 386000u}) {
        modem->script.actions.push_back({at, {XOFF}, 0, nullptr});
        modem->script.actions.push_back({at, {XON}, ms(2000), nullptr});
    }

    EXPECT_EQ(transmit_modem_code(), 1);

    EXPECT_EQ(modem->image, code());
    EXPECT_GT(longest_gap(), 1.9);
    EXPECT_EQ(run_state.status, ST_DOWNLOAD_OK);
}

struct VerdictCase {
    const char* name;
    std::optional<uint8_t> verdict;
    Nanoseconds delay;
    uint16_t result;
    ModemStatus status;
};

class VerdictTest : public ImageStreamingTest {
protected:
    void expect_verdicts(bool code_phase, const std::vector<VerdictCase>& cases) {
        for (const VerdictCase& c : cases) {
            restart(1, 2);
            const std::vector<uint8_t>& image = code_phase ? code() : loader();
            modem->expect_image(image.size());
            modem->script.verdict = c.verdict;
            modem->script.verdict_delay = c.delay;

            EXPECT_EQ(code_phase ? transmit_modem_code() : transmit_loader(), c.result) << c.name;

            EXPECT_EQ(run_state.status, c.status) << c.name;
            EXPECT_EQ(modem->image, image) << c.name;
            if (!c.verdict) {
                // 273 ticks from the last byte queued, a few byte times before
                // the last one reached the modem.
                EXPECT_EQ(ticks_by(clock_now()) - ticks_by(modem->image_at.back()), 273u) << c.name;
            }
        }
    }
};

TEST_F(VerdictTest, VerdictDecidesTheLoaderPhase) {
    expect_verdicts(false, {
        {"success after 10 s", 20, ms(10000), 1, ST_DOWNLOAD_OK},
        {"bad CRC", 25, ms(300), 0, ST_BAD_CRC},
        {"a byte above 0x7F", 0xC8, ms(300), 0, -56},
        {"no verdict", std::nullopt, 0, 0, ST_NOT_RESPONDING},
        {"too late", 20, ms(15500), 0, ST_NOT_RESPONDING},
    });
}

TEST_F(VerdictTest, VerdictDecidesTheCodePhase) {
    expect_verdicts(true, {
        {"success after 10 s", 20, ms(10000), 1, ST_DOWNLOAD_OK},
        {"a byte above 0x7F", 0xC8, ms(300), 0, -56},
        {"no verdict", std::nullopt, 0, 0, ST_NOT_RESPONDING},
    });
}

TEST_F(ImageStreamingTest, XonWaitingBeforeTheTransferIsAnUnknownReport) {
    // Received while flow control was still off, so it sits in the ring.
    modem->send({XON}, chosen_rate());
    run_for(ms(5));
    modem->expect_image(loader().size());

    EXPECT_EQ(transmit_loader(), 0);

    EXPECT_EQ(run_state.status, ST_UNKNOWN_REPORT);
    EXPECT_LE(modem->image.size() + tx_waiting(), 2u);
}

TEST_F(ImageStreamingTest, TailHeldBackByXoffGoesOutAfterXonDuringTheVerdictWait) {
    for (bool code_phase : {false, true}) {
        restart(1, 2);
        const std::vector<uint8_t>& image = code_phase ? code() : loader();
        modem->expect_image(image.size());
        // By the time the modem has heard all but five bytes, everything has
        // been queued and the program waits for the verdict.
        modem->script.actions.push_back({image.size() - 5, {XOFF}, 0, nullptr});
        modem->script.actions.push_back({image.size() - 5, {XON}, ms(1000), nullptr});

        EXPECT_EQ(code_phase ? transmit_modem_code() : transmit_loader(), 1);

        EXPECT_EQ(modem->image, image);
        EXPECT_EQ(run_state.status, ST_DOWNLOAD_OK);
    }
}

}  // namespace
