// vantor-modem as a program: over TCP and over a pseudo-terminal, driven
// by a small scripted client in real time with short modem timings.  The
// assertions are about what happens, never about how fast.
#include <gtest/gtest.h>
#include <termios.h>

#include <optional>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "modem_flash.h"
#include "modem_process.h"
#include "modem_test_support.h"
#include "payload/image.h"
#include "reference_figures.h"
#include "wake_up.h"
#include "scratch_folder.h"

using namespace vantor::modem;

namespace {

const std::vector<uint8_t> WAKE = wake_up_bytes(ModemSettings{}.access_code);
const std::vector<std::string> SHORT = {"--erase-time", "50ms", "--crc-time", "20ms", "--echo-delay", "150ms",
                                        "--loader-restart", "100ms", "--firmware-restart", "100ms"};

using TempDir = ScratchFolder;

std::vector<std::string> args(std::vector<std::string> first, const std::vector<std::string>& more = SHORT) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

nlohmann::json read_json(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// The handshake as the program plays it, on a link without bit rates.
// The firmware echoes the "AT" of the wake-up; the loader does not.  A
// phase byte of 0 turns the modem down, and then no erase bytes come.
void handshake(LineClient& client, uint8_t phase_byte, uint16_t check, bool echo = true) {
    client.write(WAKE);
    std::vector<uint8_t> expected = {'A', 'T', 0xE4};
    if (!echo) expected = {0xE4};
    ASSERT_EQ(client.read(expected.size()), expected);
    client.write(std::vector<uint8_t>{0x51});
    ASSERT_EQ(client.read(1), std::vector<uint8_t>{0x51});
    ASSERT_EQ(client.read(4), (std::vector<uint8_t>{0x00, 0x0D, 0x00, 0x00}));
    client.write(std::vector<uint8_t>{phase_byte, static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)});
    if (phase_byte == 0) return;
    ASSERT_EQ(client.read(2), (std::vector<uint8_t>{21, 22}));
}

TEST(VantorModemTcp, ServesADownloadAndWritesSummaryAndFlash) {
    TempDir dir;
    ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port"), "--once", "--rate", "115200",
                                       "--summary", dir.file("summary.json"), "--flash-out", dir.file("flash.bin")}));
    std::string port = ModemProcess::wait_for_file(dir.file("port"));
    ASSERT_FALSE(port.empty()) << modem.stderr_text();
    LineClient client(LineClient::connect_tcp(static_cast<uint16_t>(std::stoi(port))));

    client.write("ATI\r");
    EXPECT_NE(client.read_until("OK\r\n").find("VANTOR emulated modem"), std::string::npos);
    handshake(client, 2, REFERENCE_LOADER_FLASH_CHECK);
    EXPECT_EQ(client.stream(loader_stream(), 115200), std::optional<uint8_t>(20));
    client.close();
    ASSERT_EQ(modem.wait(), std::optional<int>(0)) << modem.stderr_text();

    nlohmann::json summary = read_json(dir.file("summary.json"));
    ASSERT_EQ(summary["sessions"].size(), 1u);
    const nlohmann::json& phase = summary["sessions"][0]["phases"][0];
    EXPECT_EQ(phase["check_value_computed"], REFERENCE_LOADER_FLASH_CHECK);
    EXPECT_EQ(phase["verdict"], 20);
    EXPECT_EQ(phase["records"], 453);
    EXPECT_EQ(phase["overruns"], 0);
    EXPECT_EQ(summary["sessions"][0]["end_reason"], "the peer closed the connection");
    EXPECT_EQ(summary["running"], "loader");

    ModemFlash flash;
    std::string error;
    ASSERT_TRUE(flash.load(dir.file("flash.bin"), error)) << error;
    EXPECT_EQ(flash.read(0xC0000), loader_stream()[7 + 4]);  // the first data record's first byte
    EXPECT_NE(modem.stderr_text().find("flash CRC"), std::string::npos);
}

TEST(VantorModemTcp, OneSessionAfterAnotherAndTheFlashCarriesOver) {
    TempDir dir;
    ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port"),
                                       "--summary", dir.file("summary.json")}));
    uint16_t port = static_cast<uint16_t>(std::stoi(ModemProcess::wait_for_file(dir.file("port"))));
    std::vector<uint8_t> image = small_image(20);
    {
        LineClient first(LineClient::connect_tcp(port));
        handshake(first, 2, loader_phase_check_value(image));
        // A second connection while this one runs is turned away.
        LineClient intruder(LineClient::connect_tcp(port));
        EXPECT_TRUE(intruder.wait_closed());
        EXPECT_EQ(first.stream(image, 57600), std::optional<uint8_t>(20));
    }
    // The modem restarted into the loader in the first session and runs it
    // in the next.
    {
        LineClient second(LineClient::connect_tcp(port));
        second.write("ATZ\r");
        EXPECT_TRUE(second.read(1, 500).empty());  // the loader answers no commands
        handshake(second, 2, loader_phase_check_value(image), false);
        EXPECT_EQ(second.stream(image, 57600), std::optional<uint8_t>(20));
    }
    modem.signal(SIGTERM);
    ASSERT_EQ(modem.wait(), std::optional<int>(0)) << modem.stderr_text();
    nlohmann::json summary = read_json(dir.file("summary.json"));
    ASSERT_EQ(summary["sessions"].size(), 2u);
    EXPECT_EQ(summary["sessions"][1]["handshakes"][0]["expected_phase"], "code");
}

TEST(VantorModemTcp, DroppedConnectionFaultClosesTheSocket) {
    TempDir dir;
    ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port"), "--once",
                                       "--fault", "drop@loader.wakeup"}));
    uint16_t port = static_cast<uint16_t>(std::stoi(ModemProcess::wait_for_file(dir.file("port"))));
    LineClient client(LineClient::connect_tcp(port));
    client.write(WAKE);
    EXPECT_EQ(client.read(2), (std::vector<uint8_t>{'A', 'T'}));
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(modem.wait(), std::optional<int>(0));
    EXPECT_NE(modem.stderr_text().find("hanging up"), std::string::npos);
}

TEST(VantorModemTcp, StopsCleanlyOnSignalsMidSession) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port"),
                                           "--summary", dir.file("summary.json")}));
        uint16_t port = static_cast<uint16_t>(std::stoi(ModemProcess::wait_for_file(dir.file("port"))));
        LineClient client(LineClient::connect_tcp(port));
        client.write("AT\r");
        client.read_until("OK\r\n");
        modem.signal(sig);
        EXPECT_EQ(modem.wait(), std::optional<int>(0)) << sig;
        EXPECT_TRUE(client.wait_closed());
        nlohmann::json summary = read_json(dir.file("summary.json"));
        EXPECT_EQ(summary["sessions"][0]["end_reason"], "vantor-modem stopped");
    }
}

TEST(VantorModemTcp, TheLogShowsAClientsBytesEscapedAndFollowsNoLinkThatNamesNothing) {
    TempDir dir;
    {
        ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port"), "--log", dir.file("log")}));
        uint16_t port = static_cast<uint16_t>(std::stoi(ModemProcess::wait_for_file(dir.file("port"))));
        LineClient client(LineClient::connect_tcp(port));
        // A window title, a screen clear, and a line break that would make
        // a log line of the client's choosing.
        client.write(std::string("AT\x1b]0;owned\x07\x1b[2J\nssh-ed25519 AAAA planted\r"));
        client.read_until("\r\n");
        modem.signal(SIGTERM);
        ASSERT_EQ(modem.wait(), std::optional<int>(0)) << modem.stderr_text();
    }
    std::ifstream in(dir.file("log"), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("\\x1B]0;owned\\x07\\x1B[2J\\x0Assh-ed25519 AAAA planted"), std::string::npos) << log;
    for (char c : log) {
        const unsigned char byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "a raw byte " << int(byte) << " in the log";
    }
    EXPECT_EQ(log.find("\nssh-ed25519"), std::string::npos) << "the client made a line of the log";

    // A link planted as the log, naming a file that does not exist yet.
    std::filesystem::create_symlink(dir.file("authorized_keys"), dir.file("planted"));
    ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port2"), "--log", dir.file("planted")}));
    EXPECT_EQ(modem.wait(), std::optional<int>(1));
    EXPECT_NE(modem.stderr_text().find("which does not exist"), std::string::npos) << modem.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(dir.file("authorized_keys")));
}

// A client that comes back without end: the run keeps the latest
// sessions and counts the rest, and sessions that download nothing do not
// have the files rewritten.
TEST(VantorModemTcp, EndlessSessionsAreCountedNotKeptAndRewriteNothing) {
    TempDir dir;
    ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port"), "--summary",
                                       dir.file("summary.json"), "--flash-out", dir.file("flash.bin"),
                                       "--command-time", "0ms"}));
    uint16_t port = static_cast<uint16_t>(std::stoi(ModemProcess::wait_for_file(dir.file("port"))));
    for (int i = 0; i < 1100; ++i) {
        LineClient client(LineClient::connect_tcp(port));
        client.write("AT\r");
        ASSERT_NE(client.read_until("OK\r\n").find("OK"), std::string::npos) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("summary.json"))) << "the summary was written for a session of commands";
    EXPECT_FALSE(std::filesystem::exists(dir.file("flash.bin"))) << "the flash was written for a session of commands";
    modem.signal(SIGTERM);
    ASSERT_EQ(modem.wait(), std::optional<int>(0)) << modem.stderr_text();
    const nlohmann::json summary = read_json(dir.file("summary.json"));
    EXPECT_EQ(summary["sessions"].size(), 1000u);
    EXPECT_EQ(summary["sessions_left_out"], 100);
    EXPECT_TRUE(std::filesystem::exists(dir.file("flash.bin")));
}

// One client waking the modem without end: the latest handshakes kept.
TEST(VantorModemTcp, ASessionOfWakeUpsKeepsTheLatestHandshakes) {
    TempDir dir;
    ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port"), "--summary",
                                       dir.file("summary.json"), "--wakeup-delay", "0ms"}));
    uint16_t port = static_cast<uint16_t>(std::stoi(ModemProcess::wait_for_file(dir.file("port"))));
    LineClient client(LineClient::connect_tcp(port));
    for (int i = 0; i < 250; ++i) {
        client.write(WAKE);
        ASSERT_EQ(client.read(3), (std::vector<uint8_t>{'A', 'T', 0xE4})) << i;
    }
    modem.signal(SIGTERM);
    ASSERT_EQ(modem.wait(), std::optional<int>(0)) << modem.stderr_text();
    const nlohmann::json session = read_json(dir.file("summary.json"))["sessions"][0];
    EXPECT_EQ(session["handshakes"].size(), 100u);
    EXPECT_EQ(session["handshakes_left_out"], 150);
}

TEST(VantorModemPty, PrintsItsPathAndServesTheProtocol) {
    TempDir dir;
    ModemProcess modem(dir.path(), args({"--pty", "--once", "--fault", "replace:0x3F@loader.wakeup"}));
    std::string path = modem.read_stdout_line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << modem.stderr_text();
    {
        LineClient client(LineClient::open_pty(path));
        client.write("AT&F\r");
        EXPECT_NE(client.read_until("OK\r\n").find("AT&F\r\r\nOK\r\n"), std::string::npos);
        client.write(WAKE);
        EXPECT_EQ(client.read(3), (std::vector<uint8_t>{'A', 'T', 0x3F}));
        client.write(std::vector<uint8_t>{0x51});
        EXPECT_EQ(client.read(5), (std::vector<uint8_t>{0x51, 0x00, 0x0D, 0x00, 0x00}));
        client.write(std::vector<uint8_t>{0x00});  // turned down
    }
    // Closing our end of the pty ends the session.
    EXPECT_EQ(modem.wait(), std::optional<int>(0)) << modem.stderr_text();
    EXPECT_NE(modem.stderr_text().find("turned the modem down"), std::string::npos);
}

// A pty's bytes carry no rate, but its settings show the one the client
// set: the modem takes that for the line's rate at the wake-up, and says
// in its summary where the rate came from; a client that sets none gets
// the rate setting, said to be assumed.
TEST(VantorModemPty, TakesTheRateTheClientSetOrSaysWhichItAssumed) {
    struct Case {
        std::optional<speed_t> client_speed;
        uint32_t rate;
        std::string from;
    };
    const Case cases[] = {
        {B115200, 115200, "the line's settings"},
        {B9600, 9600, "the line's settings"},
        {std::nullopt, 57600, "assumed (the rate setting)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        ModemProcess modem(dir.path(), args({"--pty", "--summary", dir.file("summary.json")}));
        const std::string path = modem.read_stdout_line();
        ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << modem.stderr_text();
        const int fd = LineClient::open_pty(path);
        if (c.client_speed) {
            termios t{};
            ASSERT_EQ(::tcgetattr(fd, &t), 0);
            ::cfsetispeed(&t, *c.client_speed);
            ::cfsetospeed(&t, *c.client_speed);
            ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
        }
        LineClient client(fd);
        client.write(WAKE);
        EXPECT_EQ(client.read(3), (std::vector<uint8_t>{'A', 'T', 0xE4}));
        modem.signal(SIGTERM);
        EXPECT_EQ(modem.wait(), std::optional<int>(0)) << modem.stderr_text();
        const nlohmann::json handshake = read_json(dir.file("summary.json"))["sessions"][0]["handshakes"][0];
        EXPECT_EQ(handshake["bit_rate"], c.rate) << handshake.dump();
        EXPECT_EQ(handshake["bit_rate_from"], c.from) << handshake.dump();
    }
}

TEST(VantorModemTty, ServesASerialDeviceAndFollowsTheRates) {
    // A pseudo-terminal's far end stands in for the serial device: it is a
    // terminal device whose rate settings are accepted.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string device = ::ptsname(master);
    TempDir dir;
    ModemProcess modem(dir.path(), args({"--tty", device, "--rate", "38400", "--log", dir.file("modem.log"),
                                       "--summary", dir.file("summary.json")}));
    LineClient client(master);
    // Talk only once the modem has the device set up (raw, at its rate).
    ASSERT_NE(ModemProcess::wait_for_file(dir.file("modem.log")).find("serving"), std::string::npos)
        << modem.stderr_text();
    client.write("ATI3\r");
    EXPECT_NE(client.read_until("OK\r\n").find("platform 13, country 0"), std::string::npos);
    handshake(client, 0x00, 0);  // the 0x00 of a refusal, then two stray bytes
    modem.signal(SIGTERM);
    EXPECT_EQ(modem.wait(), std::optional<int>(0)) << modem.stderr_text();
    std::ifstream log(dir.file("modem.log"));
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("serving " + device + " at 38400 bit/s"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("turned the modem down"), std::string::npos) << text.str();
    EXPECT_EQ(read_json(dir.file("summary.json"))["sessions"][0]["handshakes"][0]["bit_rate"], 38400);
}

TEST(VantorModemCommandLine, BadSettingsAreRefusedWithTheirReason) {
    struct Case { std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        {{"--rate", "fast"}, "--rate: 'fast' is not a number"},
        {{"--erase-time", "2"}, "--erase-time: '2' is not a duration"},
        {{"--fault", "explode@code:1"}, "unknown kind 'explode'"},
        {{"--reply", "0x41"}, "0x41 is not a wake-up reply"},
        {{"--options", "rate=9600,rate=19200"}, "setting 'rate' given twice"},
        {{"--xon-at", "30"}, "xon-at (30) must be below xoff-at (24)"},
        {{"--pty", "--port", "5"}, "for TCP only"},
        {{"--flash-in", "/nonexistent/flash.bin", "--port", "0"}, "cannot open flash image"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ModemProcess modem(dir.path(), c.arguments);
        std::optional<int> code = modem.wait();
        ASSERT_TRUE(code) << c.message;
        EXPECT_NE(*code, 0) << c.message;
        EXPECT_NE(modem.stderr_text().find(c.message), std::string::npos)
            << c.message << "\n" << modem.stderr_text();
    }
}

// The conventions of a command-line tool: a version, exit codes in the
// help, output paths checked before any session, a plain word when the
// port is taken, no client left holding the modem for ever.
std::string command_output(const std::string& arguments, int& status) {
    FILE* pipe = ::popen((std::string(VANTOR_MODEM_EXE) + " " + arguments + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

TEST(VantorModemConventions, VersionHelpAndOutputPathsCheckedAtStart) {
    int status = -1;
    EXPECT_EQ(command_output("--version", status), "vantor-modem 1.8\n");
    EXPECT_EQ(status, 0);
    const std::string help = command_output("--help", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(help.find("Exit codes: 0 stopped by Ctrl-C, SIGTERM or SIGHUP"), std::string::npos) << help;
    EXPECT_NE(help.find("--idle-timeout"), std::string::npos);

    TempDir dir;
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"--summary " + dir.file("no/such/dir/s.json"),
         "vantor-modem: --summary " + dir.file("no/such/dir/s.json") + ": cannot write in "},
        {"--flash-out " + dir.path(), "vantor-modem: --flash-out " + dir.path() + ": it is a directory"},
        {"--flash-out " + dir.file("dangling"),
         "vantor-modem: --flash-out " + dir.file("dangling") + ": it is a symbolic link to '" + dir.file("nowhere") +
             "', which does not exist"},
        {"--no-such-option", "The following argument was not expected: --no-such-option"},
        {"--idle-timeout soon", "vantor-modem: --idle-timeout: "},
        {"--idle-timeout 0 --summary " + dir.path(), "vantor-modem: --summary " + dir.path() + ": it is a directory"},
    };
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    for (const Case& c : cases) {
        // Nothing is served: the run ends before it listens.
        const std::string out = command_output("--port 0 --port-file " + dir.file("port") + " " + c.arguments, status);
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(std::ifstream(dir.file("port")).good());
    }
}

TEST(VantorModemConventions, APortInUseIsSaidWithAWayOut) {
    TempDir dir;
    ModemProcess first(dir.path(), {"--port", "0", "--port-file", dir.file("port")});
    const std::string port = ModemProcess::wait_for_file(dir.file("port"));
    ASSERT_FALSE(port.empty()) << first.stderr_text();
    int status = -1;
    const std::string out = command_output("--port " + port.substr(0, port.find('\n')), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
    EXPECT_NE(out.find("--port 0 takes a free one"), std::string::npos) << out;
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), std::optional<int>(0));
}

TEST(VantorModemConventions, ASecondClientIsToldBusyAndAnIdleOneIsClosed) {
    TempDir dir;
    ModemProcess modem(dir.path(), {"--port", "0", "--port-file", dir.file("port"), "--idle-timeout", "1s"});
    const std::string port_text = ModemProcess::wait_for_file(dir.file("port"));
    ASSERT_FALSE(port_text.empty()) << modem.stderr_text();
    const auto port = static_cast<uint16_t>(std::stoi(port_text));

    LineClient first(LineClient::connect_tcp(port));
    first.write("AT\r");
    EXPECT_NE(first.read_until("OK\r\n").find("OK"), std::string::npos);
    LineClient second(LineClient::connect_tcp(port));
    EXPECT_EQ(second.read_until("\n"), "vantor-modem: busy with another session; try again later\r\n");
    EXPECT_TRUE(second.wait_closed());
    // The first one says nothing more: after the idle time it is let go.
    EXPECT_TRUE(first.wait_closed(5000));
    modem.signal(SIGTERM);
    EXPECT_EQ(modem.wait(), std::optional<int>(0));
    EXPECT_NE(modem.stderr_text().find("the client sent nothing for 1 s: closed"), std::string::npos)
        << modem.stderr_text();
}

// A client that waits while the modem erases is not idle, however long
// the erase takes.
TEST(VantorModemConventions, AClientWaitingForTheModemIsNotIdle) {
    TempDir dir;
    ModemProcess modem(dir.path(), args({"--port", "0", "--port-file", dir.file("port"), "--idle-timeout", "1s"},
                                      {"--erase-time", "2500ms", "--echo-delay", "150ms"}));
    const std::string port_text = ModemProcess::wait_for_file(dir.file("port"));
    ASSERT_FALSE(port_text.empty()) << modem.stderr_text();
    LineClient client(LineClient::connect_tcp(static_cast<uint16_t>(std::stoi(port_text))));
    handshake(client, 2, LOADER_FLASH_CHECK);
    modem.signal(SIGTERM);
    EXPECT_EQ(modem.wait(), std::optional<int>(0));
    EXPECT_EQ(modem.stderr_text().find("sent nothing"), std::string::npos) << modem.stderr_text();
}

}  // namespace
