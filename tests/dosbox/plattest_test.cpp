// The DOS platform layer in DOSBox, through PLATTEST.EXE: start-up and
// command tail, the DOS services, the entry stubs, the seam and the
// firmware blocks above the program's segment.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dosbox_harness.h"
#include "test_pattern.h"

namespace {

using dosbox::DosResult;
using dosbox::DosRun;

DosRun plattest(const std::string& arguments) {
    DosRun run;
    run.program = PLATTEST_EXE;
    run.arguments = arguments;
    return run;
}

// Runs and insists that the command itself finished.
DosResult run_finished(const DosRun& run) {
    DosResult result = dosbox::dosbox_run(run);
    EXPECT_TRUE(result.finished) << dosbox::describe(result);
    return result;
}

TEST(Plattest, CommandTailBecomesArguments) {
    DosResult r = run_finished(plattest("ARGS /Q  /C=1\t\"two words\" last"));
    EXPECT_EQ(r.output,
              "count=4\r\n"
              "</Q>\r\n"
              "</C=1>\r\n"
              "<two words>\r\n"
              "<last>\r\n");
    EXPECT_EQ(r.errorlevel, 0);
}

TEST(Plattest, NoArgumentsAtAll) {
    DosResult r = run_finished(plattest("ARGS"));
    EXPECT_EQ(r.output, "count=0\r\n");
}

TEST(Plattest, ExitCodeBecomesTheErrorlevel) {
    for (int code : {0, 1, 30, 200, 255}) {
        DosResult r = run_finished(plattest("EXIT " + std::to_string(code)));
        EXPECT_EQ(r.errorlevel, code);
    }
}

TEST(Plattest, ExitKeepsTheLowEightBits) {
    // 300 does not fit a byte: DOS gets 300 & 255 = 44.
    DosResult r = run_finished(plattest("EXIT 300"));
    EXPECT_EQ(r.errorlevel, 44);
}

TEST(Plattest, StandardOutputIsCapturedByRedirection) {
    DosResult r = run_finished(plattest("OUTPUT"));
    EXPECT_EQ(r.output, "stdout:handle write\r\ndirect:direct\r\n");
}

TEST(Plattest, KeysFromRedirectedInputThenTheEnd) {
    DosRun run = plattest("KEYS");
    run.standard_input = std::string("y\x00" ";N", 4);
    DosResult r = run_finished(run);
    EXPECT_EQ(r.output,
              "waiting 79\r\n"
              "waiting 00\r\n"
              "waiting 3B\r\n"
              "waiting 4E\r\n"
              "none end\r\n"
              "none end\r\n");
}

TEST(Plattest, EmptyRedirectedInputEndsAtOnce) {
    DosRun run = plattest("KEYS");
    run.standard_input = "";
    DosResult r = run_finished(run);
    EXPECT_EQ(r.output, "none end\r\nnone end\r\n");
}

TEST(Plattest, TextFileByLines) {
    DosRun run = plattest("FILE JOX.CFG 80");
    std::string long_line(100, 'L');
    run.files = {{"JOX.CFG", "ATZ\r\nAT&F\n\r\n" + long_line + "\r\nlast\x1A" "after"}};
    DosResult r = run_finished(run);
    EXPECT_EQ(r.output,
              "4:ATZ\\x0A|\r\n"
              "5:AT&F\\x0A|\r\n"
              "1:\\x0A|\r\n"
              "79:" + long_line.substr(0, 79) + "|\r\n"
              "22:" + long_line.substr(79) + "\\x0A|\r\n"
              "4:last|\r\n"
              "closed\r\n"
              "after close: nothing\r\n");
}

TEST(Plattest, MissingFileDoesNotOpen) {
    DosResult r = run_finished(plattest("FILE NOSUCH.CFG 80"));
    EXPECT_EQ(r.output, "open failed\r\n");
    EXPECT_EQ(r.errorlevel, 2);
}

TEST(Plattest, FirmwareBlocksAreReadFromTheirOwnSegments) {
    DosResult r = run_finished(plattest("PAYLOAD"));
    const std::string start_label = "program start=";
    ASSERT_EQ(r.output.rfind(start_label, 0), 0u) << r.output;
    uint32_t program_start = std::stoul(r.output.substr(start_label.size(), 5), nullptr, 16);
    const uint32_t lengths[TEST_BLOCK_COUNT] = {TEST_BLOCK_0_LENGTH, TEST_BLOCK_1_LENGTH,
                                                TEST_BLOCK_2_LENGTH};
    for (uint16_t b = 0; b < TEST_BLOCK_COUNT; ++b) {
        uint16_t crc = 0xFFFF;
        for (uint32_t i = 0; i < lengths[b]; ++i) {
            crc = test_crc_step(crc, test_pattern_byte(b, i));
        }
        char expected[96];
        std::snprintf(expected, sizeof expected, " length=%u crc=%04X last=%02X mismatches=0\r\n",
                      lengths[b], crc, test_pattern_byte(b, lengths[b] - 1));
        std::string prefix = "block " + std::to_string(b) + " offset=";
        size_t at = r.output.find(prefix);
        ASSERT_NE(at, std::string::npos) << r.output;
        std::string line = r.output.substr(at, r.output.find('\n', at) + 1 - at);
        EXPECT_NE(line.find(expected), std::string::npos) << line << "expected " << expected;
        // In front of the program's segment, on a paragraph boundary.
        uint32_t offset = std::stoul(line.substr(prefix.size(), 5), nullptr, 16);
        EXPECT_LE(offset + lengths[b], program_start);
        EXPECT_EQ(offset % 16, 0u);
    }
}

TEST(Plattest, EntryStubsSwitchStacksAndKeepTheInterruptedContext) {
    DosResult r = run_finished(plattest("STUBS"));
    EXPECT_EQ(r.output,
              "keyboard calls=1 registers kept context private\r\n"
              "uart calls=1 registers kept context private\r\n"
              "tick calls=1 registers kept context private\r\n"
              "chained=1\r\n"
              "break calls=1 registers kept context private\r\n"
              "critical error (AL=03) calls=1 registers kept context private\r\n"
              "vectors restored\r\n");
}

TEST(Plattest, BreakHandlerAnsweringZeroEndsTheProgramWithCodeZero) {
    DosResult r = run_finished(plattest("BREAKEND"));
    EXPECT_EQ(r.output, "before\r\n");
    EXPECT_EQ(r.errorlevel, 0);
}

TEST(Plattest, TimerTickReachesTheTickStubAndChains) {
    DosResult r = run_finished(plattest("TICKS 2"));
    // A two-second sleep is 37 ticks from a tick edge; every one of them
    // went through the stub and on to the previous handler.
    unsigned ticks = 0, chained = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str(), "ticks=%u chained=%u", &ticks, &chained), 2) << r.output;
    EXPECT_GE(ticks, 37u);
    EXPECT_LE(ticks, 39u);
    EXPECT_EQ(chained, ticks);
    EXPECT_NE(r.output.find("context private"), std::string::npos) << r.output;
}

TEST(Plattest, SleepAcrossMidnightEnds) {
    DosRun run = plattest("MIDNIGHT");
    run.time_limit = std::chrono::seconds(60);
    DosResult r = run_finished(run);
    // Set 10 ticks before the reset, the sleep takes the next tick edge and
    // then 19 ticks: it must end about 10 ticks into the new day, neither
    // at the reset (a count that went back taken as a huge step) nor never.
    unsigned woke = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str(), "woke at %x after the reset", &woke), 1) << r.output;
    EXPECT_GE(woke, 9u) << r.output;
    EXPECT_LE(woke, 12u) << r.output;
}

TEST(Plattest, ScreenThroughTheVideoBios) {
    DosResult r = run_finished(plattest("SCREEN"));
    EXPECT_EQ(r.output,
              "attribute=07\r\n"
              "cursor=10,5 cell=Q/1E\r\n"
              "cleared cursor=0,0 cell= /17\r\n"
              "last cell= /17\r\n"
              "hidden lines=2000\r\n"
              "restored mode same lines same\r\n");
}

// A TCP peer that sends back every byte it receives, for DOSBox's COM2.
class EchoPeer {
public:
    EchoPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoPeer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    void serve() {
        int connection = -1;
        while (!stop_) {
            pollfd wait{connection < 0 ? listener_ : connection, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0) {
                continue;
            }
            if (connection < 0) {
                connection = accept(listener_, nullptr, nullptr);
                continue;
            }
            char bytes[256];
            ssize_t n = read(connection, bytes, sizeof bytes);
            if (n <= 0) {
                break;
            }
            (void)!write(connection, bytes, static_cast<size_t>(n));
        }
        if (connection >= 0) {
            close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Plattest, UartInterruptThroughTheStubReceivesFromComTwo) {
    EchoPeer peer;
    DosRun run = plattest("SERIAL PING1234");
    run.com2_tcp_port = peer.port();
    DosResult r = run_finished(run);
    EXPECT_EQ(r.output, "received=PING1234 interrupts=yes\r\ncontext private\r\n");
    EXPECT_EQ(r.errorlevel, 0);
}

}  // namespace
