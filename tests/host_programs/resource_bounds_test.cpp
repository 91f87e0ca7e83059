// Inputs without end or without measure: the programs' memory and writes
// stay bounded, and what no run can use is refused with a clear message.
// The bounds are generous; these check behaviour, not speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "launched_program.h"
#include "scratch_folder.h"

using namespace std::chrono_literals;

namespace {

constexpr long MIB = 1024;  // in KiB

// A figure from /proc/PID/FILE ("VmRSS:", "wchar:"), in its own unit.
long proc_figure(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string name;
    long value = -1;
    while (in >> name) {
        if (name == key) {
            in >> value;
            return value;
        }
    }
    return -1;
}

int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connection to vantor-modem once its port file says where it listens;
// -1 when it never does.
int connect_once_listening(LaunchedProgram& modem, const ScratchFolder& s) {
    std::string port;
    for (int i = 0; i < 200 && port.empty(); ++i) {
        modem.wait(25ms);
        port = read_whole(s.file("port"));
    }
    return port.empty() ? -1 : connect_to(static_cast<uint16_t>(std::stoi(port)));
}

// Counts the answers (with echo off, every line the modem sends: OK,
// ERROR, NO CARRIER for a line "ATAT" an overrun made of two) until the line
// has been quiet for `quiet` or `limit` has passed.
size_t read_answers(int fd, std::chrono::seconds limit, std::chrono::milliseconds quiet) {
    size_t answers = 0;
    std::string tail;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        // XON and XOFF are the modem's flow control, sent between any two
        // bytes of its answers: not part of them.
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] != 0x11 && buffer[i] != 0x13) tail.push_back(buffer[i]);
        for (size_t at; (at = tail.find("\r\n")) != std::string::npos;) {
            if (at > 0) ++answers;
            tail.erase(0, at + 2);
        }
    }
    return answers;
}

struct BoundCase {
    const char* name;
    std::function<void(const ScratchFolder&)> run;
};

TEST(ResourceBounds, EndlessAndHugeInputsStayBounded) {
#ifdef HOST_PROGRAMS_SANITIZED
    GTEST_SKIP() << "memory bounds are measured in the build without the sanitizers: there freed "
                    "memory is kept in a quarantine and an address-space limit stops the sanitizer";
#endif
    const BoundCase cases[] = {
        {"vantor replaying a long jox.cfg to the built-in modem",
         [](const ScratchFolder& s) {
             // The peak of a run with a short configuration is the measure:
             // a long one may not need much more.
             auto peak_with_lines = [&s](int lines) {
                 std::ofstream config(s.file("jox.cfg"));
                 for (int i = 0; i < lines; ++i) config << "ATS0=" << i % 256 << "\n";
                 config.close();
                 LaunchSetup setup{{VANTOR, "/P", "/Q"}};
                 setup.directory = s.path();
                 setup.out = null_stream();
                 LaunchedProgram run(setup);
                 EXPECT_TRUE(run.wait(240s));
                 EXPECT_TRUE(run.exited_with(0)) << run.describe_end() << run.err();
                 return run.peak_rss_kib();
             };
             const long short_run = peak_with_lines(10);
             const long long_run = peak_with_lines(500000);
             EXPECT_LT(long_run, short_run + 16 * MIB) << "KiB at the peak: the answered commands were all kept";
         }},
        {"vantor-modem under an AT flood, with a flash and a summary file",
         [](const ScratchFolder& s) {
             LaunchSetup setup{{VANTOR_MODEM, "--port", "0", "--port-file", s.file("port"), "--rate", "921600", "--command-time", "0ms", "--echo", "off",
                                "--flash-out", s.file("flash.bin"), "--summary", s.file("summary.json"), "--log",
                                s.file("modem.log")}};
             LaunchedProgram modem(setup);
             const int line = connect_once_listening(modem, s);
             ASSERT_GE(line, 0) << modem.err();
             const long resident_before = proc_figure(modem.pid(), "status", "VmHWM:");
             // Far more command lines at once than the modem can answer
             // as they come: it paces them with XOFF, which this sender
             // ignores, so the receive buffer overruns and most are lost
             // (a few hundred of each flood are answered); what it answers
             // it keeps (the latest), counting the rest.  Floods one after
             // another answer more than the 1,000 it keeps.
             constexpr size_t COMMANDS = 6000;
             constexpr int FLOODS = 10;
             std::string flood;
             for (size_t i = 0; i < COMMANDS; ++i) flood += "AT\r";
             size_t answers = 0;
             for (int f = 0; f < FLOODS; ++f) {
                 ASSERT_EQ(write(line, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
                 answers += read_answers(line, 120s, 300ms);
             }
             EXPECT_GT(answers, 1000u) << "too few answers to fill the history";
             // Still connected: nothing rewritten per command.  What it
             // wrote so far is its log (a line a command) and its answers.
             long written = proc_figure(modem.pid(), "io", "wchar:");
             long resident = proc_figure(modem.pid(), "status", "VmHWM:");
             EXPECT_LT(written, 16L * 1024 * 1024) << "bytes written while answering";
             EXPECT_LT(resident, resident_before + 16 * MIB) << "KiB at the peak";
             close(line);
             modem.signal(SIGTERM);
             ASSERT_TRUE(modem.wait(30s));
             EXPECT_TRUE(modem.exited_with(0)) << modem.err();
             std::string summary = read_whole(s.file("summary.json"));
             EXPECT_NE(summary.find("\"commands_left_out\": " + std::to_string(answers - 1000) + ","),
                       std::string::npos)
                 << answers << " answers; " << summary.substr(summary.find("commands_left_out"), 40);
         }},
        {"vantor-modem at 1200 bit/s under a TCP flood",
         [](const ScratchFolder& s) {
             LaunchSetup setup{{VANTOR_MODEM, "--port", "0", "--port-file", s.file("port"), "--rate", "1200"}};
             LaunchedProgram modem(setup);
             const int line = connect_once_listening(modem, s);
             ASSERT_GE(line, 0) << modem.err();
             fcntl(line, F_SETFL, O_NONBLOCK);
             const long resident_before = proc_figure(modem.pid(), "status", "VmHWM:");
             // As fast as the socket takes them, for three seconds: bytes the
             // line cannot carry must wait in TCP's buffers, not the modem's.
             static const std::string junk(65536, 'x');
             long long sent = 0;
             const auto until = std::chrono::steady_clock::now() + 3s;
             while (std::chrono::steady_clock::now() < until) {
                 const ssize_t n = send(line, junk.data(), junk.size(), MSG_NOSIGNAL);
                 if (n > 0) sent += n;
                 else poll(nullptr, 0, 1);
             }
             const long resident = proc_figure(modem.pid(), "status", "VmHWM:");
             EXPECT_LT(resident, resident_before + 16 * MIB) << "KiB at the peak after " << sent << " bytes sent";
             EXPECT_LT(sent, 64LL * 1024 * 1024) << "the modem took far more than 1200 bit/s carry";
             close(line);
             modem.signal(SIGTERM);
             ASSERT_TRUE(modem.wait(30s));
             EXPECT_TRUE(modem.exited_with(0)) << modem.err();
         }},
        {"vantor-fw pack of an endless input",
         [](const ScratchFolder& s) {
             LaunchSetup setup{{VANTOR_FW, "pack", "--loader", "/dev/zero", "--code", "/dev/zero", "--out",
                                s.file("payload.cpp")}};
             // A reader that grows without end meets this limit instead of
             // the machine's memory.
             setup.address_space_limit = size_t(1) << 30;
             LaunchedProgram run(setup);
             ASSERT_TRUE(run.wait(60s));
             EXPECT_TRUE(run.exited_with(1)) << run.describe_end();
             EXPECT_NE(run.err().find("/dev/zero: larger than"), std::string::npos) << run.err();
         }},
        {"vantor with more arguments than 16 bits can count",
         [](const ScratchFolder& s) {
             // 65,536 arguments cut to 16 bits would be none: a plain run.
             LaunchSetup setup{{VANTOR}};
             for (int i = 0; i < 65536; ++i) setup.argv.push_back("/Q");
             setup.environment = {{"VANTOR_LINE", "none"}};
             setup.directory = s.path();
             LaunchedProgram run(setup);
             ASSERT_TRUE(run.wait(60s));
             EXPECT_TRUE(run.exited_with(120)) << run.describe_end() << run.out();
             EXPECT_NE(run.err().find("65536 arguments are more than the program takes (at most 65535)"),
                       std::string::npos)
                 << run.err();
             EXPECT_EQ(run.out(), "");
         }},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        c.run(scratch);
    }
}

}  // namespace
