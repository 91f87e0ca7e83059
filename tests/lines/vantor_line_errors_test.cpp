// The host vantor when its line cannot be had: each failure is reported on
// standard error with its own exit code before the program starts, so
// nothing is printed on its console and nothing is sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "child_process.h"
#include "terminal/key_sources.h"
#include "line_bench.h"
#include "machine/machine.h"
#include "devices/model_fault.h"
#include "lines/serial_device_endpoint.h"
#include "lines/tcp_endpoint.h"

using namespace vantor::pc;

namespace {

using namespace std::chrono_literals;

struct LineErrorCase {
    const char* what;
    std::string line;      // VANTOR_LINE
    int exit_code;
    std::string message;   // the start of the message after "vantor: "
};

ChildProcess run_vantor(const std::string& line) {
    return ChildProcess({{VANTOR_EXECUTABLE, "/P"}, {{"VANTOR_LINE", line}}, ""});
}

TEST(VantorLineErrors, EachIsReportedWithItsExitCodeBeforeAnythingIsSent) {
    PtyPair busy;
    const int holder = open(busy.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    // Bound but not listening: connections to it are refused.
    const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string refusing = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const LineErrorCase cases[] = {
        {"missing device", "serial:/dev/vantor-no-such-device", SERIAL_DEVICE_MISSING_EXIT_CODE,
         "serial device /dev/vantor-no-such-device does not exist; plug in the adapter"},
        {"busy device", "serial:" + busy.slave_path, SERIAL_DEVICE_BUSY_EXIT_CODE,
         "serial device " + busy.slave_path + " is in use by another program; close that program"},
        {"refused connection", "tcp:" + refusing, TCP_CONNECTION_REFUSED_EXIT_CODE,
         "cannot connect to " + refusing + ": the connection was refused"},
    };
    for (const LineErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess vantor = run_vantor(c.line);
        ASSERT_TRUE(vantor.wait_for_exit(20s));
        EXPECT_EQ(vantor.exit_code(), c.exit_code);
        EXPECT_EQ(vantor.err().rfind("vantor: " + c.message, 0), 0u) << vantor.err();
        EXPECT_EQ(vantor.out(), "");
    }
    EXPECT_EQ(read_available(busy.master), "");
    close(holder);
    close(bound);
}

// The exit codes tell the failures apart from each other and from every
// code the program or the host already uses.
TEST(VantorLineErrors, ExitCodesAreTheirOwn) {
    const int codes[] = {SERIAL_DEVICE_MISSING_EXIT_CODE, SERIAL_DEVICE_BUSY_EXIT_CODE,
                         SERIAL_DEVICE_NOT_PERMITTED_EXIT_CODE, SERIAL_DEVICE_UNUSABLE_EXIT_CODE,
                         TCP_CONNECTION_REFUSED_EXIT_CODE, TCP_HOST_NOT_FOUND_EXIT_CODE,
                         TCP_NO_CONNECTION_EXIT_CODE};
    const int host_codes[] = {MACHINE_SETTINGS_EXIT_CODE, MODEL_FAULT_EXIT_CODE,
                              KEYS_EMERGENCY_EXIT_CODE};
    for (size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_GT(codes[i], 32) << "a status code of the program";
        // Shells give 126 and up their own meanings (cannot run, not found,
        // killed by a signal).
        EXPECT_LT(codes[i], 126);
        for (int host : host_codes) EXPECT_NE(codes[i], host);
        for (size_t j = i + 1; j < std::size(codes); ++j) EXPECT_NE(codes[i], codes[j]);
    }
}

}  // namespace

namespace {

// A modem that serves one session at a time tells a second client it is
// busy and hangs up: vantor's hint passes its words on, where a lost peer
// would be told to check the cable.
TEST(VantorLineErrors, ASecondClientOfABusyModemIsToldWhatTheModemSaid) {
    char folder[] = "/tmp/vantor-busy-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string port_file = std::string(folder) + "/port";
    ChildProcess modem({{VANTOR_MODEM_EXECUTABLE, "--port", "0", "--port-file", port_file}, {}, ""});
    std::string port;
    for (int tries = 0; tries < 100 && port.empty(); ++tries) {
        std::this_thread::sleep_for(50ms);
        std::ifstream(port_file) >> port;
    }
    ASSERT_FALSE(port.empty()) << modem.err();
    // The first client, which the modem serves.
    const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::this_thread::sleep_for(200ms);

    ChildProcess second({{VANTOR_EXECUTABLE, "/Q", "/P"}, {{"VANTOR_LINE", "tcp:127.0.0.1:" + port}}, ""});
    ASSERT_TRUE(second.wait_for_exit(60s));
    EXPECT_EQ(second.exit_code(), 15);
    EXPECT_NE(second.err().find("vantor: hint: the TCP peer 127.0.0.1:" + port +
                                " ended the connection with the words \"vantor-modem: busy with another session; "
                                "try again later\"; run the download again once it is free\n"),
              std::string::npos)
        << second.err();
    close(first);
    modem.kill_now(SIGTERM);
    std::filesystem::remove_all(folder);
}

}  // namespace
