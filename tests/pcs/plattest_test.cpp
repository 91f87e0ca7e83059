// The DOS platform layer through PLATTEST.EXE, its test program, on the
// emulated PCs: start-up and command tail, the DOS services, the entry
// stubs, the BIOS tick and screen, the UART's interrupt through its stub
// and the firmware blocks above the program's segment.  Each case is
// written once, here, and run on the back end named by
// --backend=dosbox|qemu; ctest has one entry per back end and case
// (dosbox.Plattest.KeysFromRedirectedInputThenTheEnd).  On DOSBox the
// services are DOS's own; on QEMU they are the stand's, so the same
// expected output shows that the stand gives the program what DOS gives
// it, and the stand checks as well that the program left the machine as
// it found it and made no call the stand does not carry out (DOSBox has no
// stand to check them, so its runs report none).  Every case runs on both.
//
// Bochs boots the same stand with the same services; its tier keeps to
// what only its paced UART shows (see download_scenarios_test.cpp), and
// its COM2 is a pty, where the echo peer here is a TCP listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dosbox_harness.h"
#include "scenario.h"
#include "stand_run.h"
#include "test_pattern.h"

namespace {

using pcs::Backend;
using support::DosFile;

Backend backend = Backend::qemu;  // set by --backend

// What a run of PLATTEST left, from either back end.
struct PlattestResult {
    bool finished = false;
    int return_code = -1;
    std::string output;
    // The stand's findings (DOSBox has no stand, so none there).
    std::vector<std::string> differences;
    std::vector<std::string> unsupported_calls;
    std::string account;  // the back end's account of the run
};

struct PlattestCase {
    const char* name;  // the test's name
    std::string arguments;
    std::optional<std::string> standard_input = {};
    std::vector<DosFile> files = {};
    // The whole output and the return code it must give.
    std::string output = {};
    int return_code = 0;
    // Checks instead of `output` where the output is not one literal text.
    void (*check_output)(const std::string& output) = nullptr;
    // COM2 joined to a peer that sends back every byte it receives.
    bool echo_on_com2 = false;
    std::chrono::seconds time_limit{60};
};

// ---- the back ends ----

PlattestResult run_on_dosbox(const PlattestCase& c, std::optional<int> com2_port) {
    dosbox::DosRun run;
    run.program = PLATTEST_EXE;
    run.arguments = c.arguments;
    run.files = c.files;
    run.standard_input = c.standard_input;
    run.com2_tcp_port = com2_port;
    run.time_limit = c.time_limit;
    const dosbox::DosResult r = dosbox::dosbox_run(run);
    return {r.finished, r.errorlevel, r.output, {}, {}, dosbox::describe(r)};
}

PlattestResult run_on_stand(const PlattestCase& c, std::optional<int> com2_port) {
    pcs::StandRun run;
    run.machine = pcs::StandMachine::qemu;
    run.program = PLATTEST_EXE;
    run.arguments = c.arguments;
    run.files = c.files;
    run.standard_input = c.standard_input;
    run.modem_tcp_port = com2_port;  // COM2 on IRQ 3, the stand's modem UART
    run.time_limit = c.time_limit;
    const pcs::StandResult r = pcs::stand_run(run);
    return {r.finished, r.return_code, r.output, r.differences, r.unsupported_calls, pcs::describe(r)};
}

// A TCP peer that sends back every byte it receives, for COM2.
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

PlattestResult run_plattest(const PlattestCase& c) {
    std::optional<EchoPeer> peer;
    std::optional<int> com2_port;
    if (c.echo_on_com2) {
        peer.emplace();
        com2_port = peer->port();
    }
    return backend == Backend::dosbox ? run_on_dosbox(c, com2_port) : run_on_stand(c, com2_port);
}

// ---- the outputs that are not one literal text ----

void check_firmware_blocks(const std::string& output) {
    const std::string start_label = "program start=";
    ASSERT_EQ(output.rfind(start_label, 0), 0u) << output;
    uint32_t program_start = std::stoul(output.substr(start_label.size(), 5), nullptr, 16);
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
        size_t at = output.find(prefix);
        ASSERT_NE(at, std::string::npos) << output;
        std::string line = output.substr(at, output.find('\n', at) + 1 - at);
        EXPECT_NE(line.find(expected), std::string::npos) << line << "expected " << expected;
        // In front of the program's segment, on a paragraph boundary.
        uint32_t offset = std::stoul(line.substr(prefix.size(), 5), nullptr, 16);
        EXPECT_LE(offset + lengths[b], program_start);
        EXPECT_EQ(offset % 16, 0u);
    }
}

void check_ticks_of_two_seconds(const std::string& output) {
    // The BIOS's INT 08h raises INT 1Ch 18.2 times a second: a two-second
    // sleep is 37 ticks from a tick edge; every one of them went through
    // the stub and on to the previous handler.
    unsigned ticks = 0, chained = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "ticks=%u chained=%u", &ticks, &chained), 2) << output;
    EXPECT_GE(ticks, 37u);
    EXPECT_LE(ticks, 39u);
    EXPECT_EQ(chained, ticks);
    EXPECT_NE(output.find("context private"), std::string::npos) << output;
}

void check_woke_after_midnight(const std::string& output) {
    // Set 10 ticks before the reset, the sleep takes the next tick edge and
    // then 19 ticks: it must end about 10 ticks into the new day, neither
    // at the reset (a count that went back taken as a huge step) nor never.
    unsigned woke = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "woke at %x after the reset", &woke), 1) << output;
    EXPECT_GE(woke, 9u) << output;
    EXPECT_LE(woke, 12u) << output;
}

const std::string LONG_LINE(100, 'L');

const PlattestCase CASES[] = {
    // The command tail as words, quotes joining two.
    {.name = "CommandTailBecomesArguments",
     .arguments = "ARGS /Q  /C=1\t\"two words\" last",
     .output = "count=4\r\n</Q>\r\n</C=1>\r\n<two words>\r\n<last>\r\n"},
    {.name = "NoArgumentsAtAll", .arguments = "ARGS", .output = "count=0\r\n"},
    // Handle writes and direct console output both reach the host file.
    {.name = "StandardOutputIsCaptured",
     .arguments = "OUTPUT",
     .output = "stdout:handle write\r\ndirect:direct\r\n"},
    // Keys from redirected input, an extended key's zero among them, then
    // the end of the input, reported twice.
    {.name = "KeysFromRedirectedInputThenTheEnd",
     .arguments = "KEYS",
     .standard_input = std::string("y\x00" ";N", 4),
     .output = "waiting 79\r\nwaiting 00\r\nwaiting 3B\r\nwaiting 4E\r\nnone end\r\nnone end\r\n"},
    {.name = "EmptyRedirectedInputEndsAtOnce",
     .arguments = "KEYS",
     .standard_input = "",
     .output = "none end\r\nnone end\r\n"},
    {.name = "TextFileByLines",
     .arguments = "FILE JOX.CFG 80",
     .files = {{"JOX.CFG", "ATZ\r\nAT&F\n\r\n" + LONG_LINE + "\r\nlast\x1A" "after"}},
     .output = "4:ATZ\\x0A|\r\n"
               "5:AT&F\\x0A|\r\n"
               "1:\\x0A|\r\n"
               "79:" + LONG_LINE.substr(0, 79) + "|\r\n"
               "22:" + LONG_LINE.substr(79) + "\\x0A|\r\n"
               "4:last|\r\n"
               "closed\r\n"
               "after close: nothing\r\n"},
    {.name = "MissingFileDoesNotOpen",
     .arguments = "FILE NOSUCH.CFG 80",
     .output = "open failed\r\n",
     .return_code = 2},
    {.name = "FirmwareBlocksAreReadFromTheirOwnSegments",
     .arguments = "PAYLOAD",
     .check_output = check_firmware_blocks},
    // The program's handlers entered through its stubs, and every vector
    // it took given back (on QEMU the stand checks the whole table too).
    {.name = "EntryStubsSwitchStacksAndKeepTheInterruptedContext",
     .arguments = "STUBS",
     .output = "keyboard calls=1 registers kept context private\r\n"
               "uart calls=1 registers kept context private\r\n"
               "tick calls=1 registers kept context private\r\n"
               "chained=1\r\n"
               "break calls=1 registers kept context private\r\n"
               "critical error (AL=03) calls=1 registers kept context private\r\n"
               "vectors restored\r\n"},
    // INT 23h through the program's handler, whose answer of zero ends the
    // program with code 0.
    {.name = "BreakHandlerAnsweringZeroEndsTheProgram", .arguments = "BREAKEND", .output = "before\r\n"},
    {.name = "TimerTickReachesTheTickStubAndChains",
     .arguments = "TICKS 2",
     .check_output = check_ticks_of_two_seconds},
    {.name = "SleepAcrossMidnightEnds", .arguments = "MIDNIGHT", .check_output = check_woke_after_midnight},
    {.name = "ScreenThroughTheVideoBios",
     .arguments = "SCREEN",
     .output = "attribute=07\r\n"
               "cursor=10,5 cell=Q/1E\r\n"
               "cleared cursor=0,0 cell= /17\r\n"
               "last cell= /17\r\n"
               "hidden lines=2000\r\n"
               "restored mode same lines same\r\n"},
    {.name = "UartInterruptThroughTheStubReceivesFromComTwo",
     .arguments = "SERIAL PING1234",
     .output = "received=PING1234 interrupts=yes\r\ncontext private\r\n",
     .echo_on_com2 = true},
    // The return code, low eight bits (300 & 255 = 44), as DOSBox's
    // errorlevel and through the stand's report (QEMU's exit status, which
    // carries only the low seven, is checked against it).
    {.name = "ExitCodeZero", .arguments = "EXIT 0", .output = ""},
    {.name = "ExitCodeOne", .arguments = "EXIT 1", .output = "", .return_code = 1},
    {.name = "ExitCodeThirty", .arguments = "EXIT 30", .output = "", .return_code = 30},
    {.name = "ExitCodeAboveSevenBits", .arguments = "EXIT 200", .output = "", .return_code = 200},
    {.name = "ExitCodeOfAllEightBits", .arguments = "EXIT 255", .output = "", .return_code = 255},
    {.name = "ExitKeepsTheLowEightBits", .arguments = "EXIT 300", .output = "", .return_code = 44},
};

class Plattest : public ::testing::Test {
public:
    explicit Plattest(const PlattestCase& c) : case_(c) {}

    void TestBody() override {
        const PlattestResult r = run_plattest(case_);
        ASSERT_TRUE(r.finished) << r.account;
        if (case_.check_output) {
            case_.check_output(r.output);
        } else {
            EXPECT_EQ(r.output, case_.output);
        }
        EXPECT_EQ(r.return_code, case_.return_code);
        EXPECT_TRUE(r.differences.empty()) << r.account;
        EXPECT_TRUE(r.unsupported_calls.empty()) << r.account;
    }

private:
    const PlattestCase& case_;
};

}  // namespace

// --backend=dosbox|qemu picks the PC (QEMU when it is not given).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::optional<Backend> named = pcs::backend_argument(argc, argv, Backend::qemu);
    if (!named) return 2;
    if (*named == Backend::bochs) {
        std::fprintf(stderr, "PLATTEST's cases run on dosbox or qemu\n");
        return 2;
    }
    backend = *named;
    for (const PlattestCase& c : CASES) {
        ::testing::RegisterTest("Plattest", c.name, nullptr, nullptr, __FILE__, __LINE__,
                                [&c]() -> ::testing::Test* { return new Plattest(c); });
    }
    return RUN_ALL_TESTS();
}
