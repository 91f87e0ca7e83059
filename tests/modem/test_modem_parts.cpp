// The modem's parts on their own: its CRC, its flash, the record framer,
// the AT command set, the line noise and the dating of bytes from a link
// without a bit rate.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "command_interpreter.h"
#include "line_noise.h"
#include "modem_crc.h"
#include "modem_flash.h"
#include "modem_summary.h"
#include "modem_test_support.h"
#include "modem_transmitter.h"
#include "scripted_line.h"
#include "realtime_loop.h"
#include "record_parser.h"
#include "wire_arrivals.h"

using namespace vantor::modem;

namespace {

TEST(ModemCrc, BitSerialCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(modem_crc_of(reinterpret_cast<const uint8_t*>(text), 9), 0x6F91);
    EXPECT_EQ(modem_crc_of(nullptr, 0), 0xFFFF);
    // An erased region is not "no CRC": a single changed byte shows.
    ModemFlash flash;
    uint16_t erased = modem_flash_crc(flash, FLASH_UPPER_FIRST, FLASH_UPPER_LAST);
    flash.program(0xD0000, 0xFE);
    EXPECT_NE(modem_flash_crc(flash, FLASH_UPPER_FIRST, FLASH_UPPER_LAST), erased);
    // Bytes outside the region do not count.
    ModemFlash boot;
    boot.program(0xF8000, 0x00);
    boot.program(FLASH_UPPER_LAST + 1, 0x00);
    EXPECT_EQ(modem_flash_crc(boot, FLASH_UPPER_FIRST, FLASH_UPPER_LAST), erased);
}

TEST(ModemFlashCells, ProgrammingOnlyClearsBits) {
    ModemFlash flash;
    EXPECT_TRUE(flash.program(0x80000, 0xF0));
    EXPECT_TRUE(flash.program(0x80000, 0x30));   // 1s to 0s: fine
    EXPECT_FALSE(flash.program(0x80000, 0x38));  // would need a 0 to become 1
    EXPECT_EQ(flash.read(0x80000), 0x30);
    EXPECT_FALSE(flash.program(0x7FFFF, 0));
    EXPECT_FALSE(flash.program(0x100000, 0));
    EXPECT_TRUE(flash.program(0xFFFFF, 0));
    flash.erase();
    EXPECT_EQ(flash.read(0x80000), 0xFF);
}

TEST(ModemFlashCells, FileRoundTripAndWrongSizes) {
    std::string path = testing::TempDir() + "modem-flash-roundtrip.bin";
    ModemFlash flash;
    flash.program(0x80001, 0x12);
    flash.program(0xFFFFF, 0x34);
    std::string error;
    ASSERT_TRUE(flash.save(path, error)) << error;
    ModemFlash loaded;
    ASSERT_TRUE(loaded.load(path, error)) << error;
    EXPECT_TRUE(loaded.bytes() == flash.bytes());
    for (size_t size : {size_t{0}, size_t{FLASH_SIZE - 1}, size_t{FLASH_SIZE + 1}}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        EXPECT_FALSE(loaded.load(path, error)) << size;
        EXPECT_NE(error.find("is not 524288 bytes"), std::string::npos) << error;
        EXPECT_EQ(loaded.read(0x80001), 0x12) << "a failed load leaves the flash as it was";
    }
    EXPECT_FALSE(flash.save("/nonexistent-dir/flash.bin", error));
    EXPECT_NE(error.find("cannot write flash image '/nonexistent-dir/flash.bin'"), std::string::npos);
    std::remove(path.c_str());
}

TEST(ModemRecordParser, FramesRecordsAndChecksTheirSums) {
    std::vector<uint8_t> stream = small_image(3);
    std::vector<uint8_t> broken = with_checksum_broken(record(0x00, 0x0030, {1, 2, 3}));
    stream.insert(stream.begin() + 7, broken.begin(), broken.end());
    RecordParser parser;
    std::vector<ParsedRecord> records;
    for (uint8_t b : stream) {
        if (parser.feed(b) == RecordParser::Result::Record) records.push_back(parser.record());
        else EXPECT_FALSE(records.empty() && false);
    }
    EXPECT_TRUE(parser.at_record_start());
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].type, 0x02);
    EXPECT_TRUE(records[0].checksum_ok);
    EXPECT_FALSE(records[1].checksum_ok);
    EXPECT_EQ(records[1].count, 3);
    EXPECT_EQ(records[1].address, 0x0030);
    EXPECT_EQ(records[2].count, 16);
    EXPECT_TRUE(records[2].checksum_ok);
    EXPECT_EQ(records[5].type, 0x01);
    // A record of 255 data bytes and one of none.
    std::vector<uint8_t> big = record(0x00, 0xFF00, std::vector<uint8_t>(255, 0xAA));
    for (uint8_t b : big) parser.feed(b);
    EXPECT_EQ(parser.record().count, 255);
    EXPECT_TRUE(parser.record().checksum_ok);
}

TEST(ModemCommands, InterpreterAnswers) {
    CommandInterpreter at(true, [](unsigned n) { return n == 0 ? std::string("MODEM") : std::string(); });
    struct Case { const char* line; const char* answer; };
    const Case cases[] = {
        {"", "\r\nOK\r\n"},
        {"Z", "\r\nOK\r\n"},
        {"I", "\r\nMODEM\r\n\r\nOK\r\n"},
        {"I0", "\r\nMODEM\r\n\r\nOK\r\n"},
        {"I9", "\r\nERROR\r\n"},
        {"&F&C1&D2&K3", "\r\nOK\r\n"},
        {"&K7", "\r\nERROR\r\n"},
        {"&Z", "\r\nERROR\r\n"},
        {"S7=60S7?", "\r\n060\r\n\r\nOK\r\n"},
        {"S7=256", "\r\nERROR\r\n"},
        {"S300=1", "\r\nERROR\r\n"},
        {"S7", "\r\nERROR\r\n"},
        {"L2M1X4", "\r\nOK\r\n"},
        {"M9", "\r\nERROR\r\n"},
        {"E2", "\r\nERROR\r\n"},
        {"A", "\r\nNO CARRIER\r\n"},
        {"DT123", "\r\nNO DIALTONE\r\n"},
        {"+CGMI", "\r\nERROR\r\n"},
        {"e0 q0 v1", "\r\nOK\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(at.execute(c.line), c.answer) << c.line;
    EXPECT_FALSE(at.echo());
    EXPECT_EQ(at.execute("V0"), "0\r");
    EXPECT_EQ(at.execute("X9"), "4\r");
    EXPECT_EQ(at.execute("Q1"), "");
    EXPECT_EQ(at.execute("Z"), "");
    EXPECT_TRUE(at.echo());
    // The new line end character already frames the answer.
    EXPECT_EQ(at.execute("S3=10"), "\n\nOK\n\n");
    EXPECT_EQ(at.line_end(), 10);
}

TEST(ModemNoise, SeededAndAtTheSetRate) {
    LineNoise quiet(0, 1);
    EXPECT_FALSE(quiet.active());
    LineNoise a(0.01, 7), b(0.01, 7), c(0.01, 8);
    int differences = 0, hits = 0;
    for (int i = 0; i < 100000; ++i) {
        std::optional<uint8_t> x = a.pass(0x55), y = b.pass(0x55), z = c.pass(0x55);
        EXPECT_EQ(x, y);
        if (x != z) ++differences;
        if (x != std::optional<uint8_t>(0x55)) ++hits;
    }
    EXPECT_GT(differences, 0);
    EXPECT_NEAR(hits, 1000, 200);
    EXPECT_EQ(a.lost() + a.flipped(), static_cast<uint64_t>(hits));
    EXPECT_GT(a.lost(), 300u);
    EXPECT_GT(a.flipped(), 300u);
}

}  // namespace

namespace {

// XON and XOFF asked for while a byte is on the line: the line must end in
// the state asked for last, never in the reverse order.
TEST(ModemTransmitterFlowControl, OppositeRequestsWhileAByteIsOnTheLineKeepTheLastState) {
    struct Case { std::vector<uint8_t> requests; std::vector<uint8_t> on_line; };
    const std::vector<Case> cases = {
        {{0x13}, {0x41, 0x13}},
        {{0x13, 0x11}, {0x41}},              // paused and resumed before the pause went out
        {{0x13, 0x11, 0x13}, {0x41, 0x13}},  // the last request wins
    };
    for (const Case& c : cases) {
        ScriptedLine line;
        LineNoise quiet(0.0, 1);
        ModemTransmitter transmitter(line, quiet);
        const size_t before = line.sent().size();
        transmitter.queue(outgoing(0x41, 9600));
        for (uint8_t request : c.requests) transmitter.queue_ahead(outgoing(request, 9600));
        line.run_for(10 * MODEM_NS_PER_MS);
        EXPECT_EQ(line.sent_bytes(before), c.on_line) << "requests " << c.requests.size();
    }
}

// Reads off a link without a bit rate, one frame = 100 ns: the link is a
// wire that starts carrying a read's bytes when they can have come (here
// the read's time unless said), each byte a frame after the one before.
TEST(WireArrivalsDating, BytesAreAFrameApartAndStartNoSoonerThanTheyCame) {
    struct Read {
        size_t count;
        ModemTime at;
        ModemTime since;  // 0: the read's time
    };
    struct Case {
        const char* what;
        std::vector<Read> reads;
        std::vector<ModemTime> ends;
    };
    const Case cases[] = {
        {"a read after a quiet line starts when it came",
         {{3, 10000, 9950}},
         {10050, 10150, 10250}},
        {"reads at the line rate follow on",
         {{1, 100, 0}, {1, 200, 0}, {1, 300, 0}},
         {200, 300, 400}},
        // A batch written while the wire still carries the one before
        // follows on; so does a short last batch written when it ends, the
        // way a sender that writes what its UART shifted out ends a stream.
        {"batches and a short last batch keep the line busy",
         {{3, 100, 0}, {3, 400, 0}, {1, 700, 0}},
         {200, 300, 400, 500, 600, 700, 800}},
        // Bytes that were there when a late process looked came after it
        // last found the link empty, not at the read.
        {"bytes read late are dated from when the link was last empty",
         {{2, 100, 0}, {3, 5000, 400}},
         {200, 300, 500, 600, 700}},
        // The read came sooner than its bytes could have: they are dated
        // when the line would have carried them.
        {"a burst soon after a byte keeps the line rate",
         {{1, 1000, 0}, {4, 1050, 0}},
         {1100, 1200, 1300, 1400, 1500}},
        {"a quiet line after a burst starts afresh",
         {{4, 400, 0}, {2, 5000, 0}},
         {500, 600, 700, 800, 5100, 5200}},
    };
    for (const Case& c : cases) {
        WireArrivals wire;
        std::vector<ModemTime> ends;
        for (const Read& r : c.reads) {
            const auto dated = wire.date(r.count, r.since ? r.since : r.at, r.at, 100);
            ends.insert(ends.end(), dated.begin(), dated.end());
        }
        EXPECT_EQ(ends, c.ends) << c.what;
    }
}

// A sender far faster than the line: dated at the line rate up to 384
// frames after the read, the rest at that limit, as the burst it is.
TEST(WireArrivalsDating, AFloodFasterThanTheLineIsABurstPastTheLead) {
    WireArrivals wire;
    wire.date(1, 1000, 1000, 100);
    const std::vector<ModemTime> ends = wire.date(600, 1100, 1100, 100);
    ASSERT_EQ(ends.size(), 600u);
    EXPECT_EQ(ends[0], 1200u);
    EXPECT_EQ(ends[1], 1300u);
    EXPECT_EQ(ends[382], 39400u);
    EXPECT_EQ(ends[383], 39500u);  // 1100 + 384 frames
    EXPECT_EQ(ends[384], 39500u);
    EXPECT_EQ(ends[599], 39500u);
}

// The loop says when input can have come: input already there when it
// looks came after it last found none; input that ended a wait came just
// before the wait ended.
TEST(RealtimeLoopInput, SaysWhenTheInputCanHaveCome) {
    constexpr ModemTime MS = 1'000'000;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    RealtimeLoop loop;
    ModemTime since = 0;
    ModemTime read_at = 0;
    auto watches = [&] {
        return std::vector<RealtimeLoop::Watch>{{fds[0], POLLIN, [&](short) {
                                                     char c[16];
                                                     (void)!read(fds[0], c, sizeof c);
                                                     since = loop.input_since();
                                                     read_at = loop.now();
                                                 }}};
    };
    // Nothing comes for 5 ms: the loop finds the pipe empty.
    bool stop = false;
    loop.schedule(loop.now() + 5 * MS, [&] { stop = true; });
    loop.run(watches, [&] { return stop; });
    const ModemTime looked = loop.now();

    // Written while the loop is not looking, read 20 ms later.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.run(watches, [&] { return read_at != 0; });
    EXPECT_LE(since, looked);
    EXPECT_GE(read_at, looked + 20 * MS);

    // Written 50 ms into a wait, which it ends.
    ModemTime written_at = 0;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written_at = loop.now();
        (void)!write(fds[1], "y", 1);
    });
    read_at = 0;
    loop.run(watches, [&] { return read_at != 0; });
    writer.join();
    EXPECT_GE(since + RealtimeLoop::INPUT_WOKE_WITHIN, written_at);
    EXPECT_LE(since, read_at);
    close(fds[0]);
    close(fds[1]);
}

// Line use: the ideal time of the bytes over the span from the first to the
// end of the last.  A frame at 57600 bit/s is 173,611 ns as the modem dates
// bytes (10 / 57600 s is 173,611.1 ns).
TEST(PhaseLineUse, BytesBackToBackAreTheWholeLineAndAGapCostsItsShare) {
    struct Case {
        const char* what;
        uint64_t bytes;
        ModemTime last;  // the first ends at 0
        double use;
    };
    const Case cases[] = {
        {"1,000 bytes back to back", 1000, 999 * 173611, 1.0},
        {"two bytes a frame of silence apart", 2, 2 * 173611, 2.0 / 3.0},
    };
    for (const Case& c : cases) {
        PhaseSummary p;
        p.bit_rate = 57600;
        p.bytes_received = c.bytes;
        p.first_byte = 0;
        p.last_byte = c.last;
        ASSERT_TRUE(p.line_utilisation()) << c.what;
        EXPECT_NEAR(*p.line_utilisation(), c.use, 1e-9) << c.what;
    }
}

TEST(WireArrivalsDating, ANewSessionForgetsTheLastByte) {
    WireArrivals wire;
    wire.date(10, 5000, 5000, 100);  // the last one ends at 6000
    wire.clear();
    EXPECT_EQ(wire.date(2, 3000, 3000, 100), (std::vector<ModemTime>{3100, 3200}));
}

}  // namespace
