// Everything the host programs borrow is put back on every way out: the
// serial device's settings, its exclusive flag and its lock, and the
// terminal's mode and cursor; and standard descriptors left closed never
// lead the programs' own text onto the line.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "launched_program.h"
#include "scratch_folder.h"

using namespace std::chrono_literals;

namespace {

// Reads what arrives on `fd` for up to `limit`, or until `enough` came.
std::string read_from(int fd, std::chrono::milliseconds limit, size_t enough) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < enough && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// A pseudo-terminal pair held by the test: the master, and the slave's
// path for the program.  The test also holds the slave open, as another
// user of a device would, so that what the program leaves on it stays.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        slave_path = ptsname(master);
        held_slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(held_slave, 0);
    }
    ~Pty() {
        close(held_slave);
        close(master);
    }
    struct termios2 settings() const {
        struct termios2 t {};
        EXPECT_EQ(ioctl(master, TCGETS2, &t), 0);
        return t;
    }
    // Reads what the far end sent, up to `limit`.
    std::string read_for(std::chrono::milliseconds limit, size_t enough = SIZE_MAX) {
        return read_from(master, limit, enough);
    }
    int master = -1;
    int held_slave = -1;
    std::string slave_path;
};

bool same_settings(const struct termios2& a, const struct termios2& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && a.c_ispeed == b.c_ispeed && a.c_ospeed == b.c_ospeed;
}

// The device as a second program finds it: its exclusive flag, and
// whether a lock can be had.
void expect_device_free(const Pty& device) {
    int second = open(device.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(second, 0) << std::strerror(errno);
    int exclusive = -1;
    ASSERT_EQ(ioctl(second, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the device is still held exclusively (a second user gets EBUSY)";
    EXPECT_EQ(flock(second, LOCK_EX | LOCK_NB), 0) << "the device is still locked";
    close(second);
}

struct WayOut {
    const char* name;
    int signal_number;              // 0: the emergency keys
    bool on_a_terminal;
    bool ignored_at_start = false;  // then SIGTERM ends it
    int presses = 1;                // SIGINT once the modem erases wants three
    int exit_code = -1;             // -1: ends by the signal itself
    bool killed = false;            // SIGKILL: only what the system drops is free again
};

TEST(PutBack, EveryWayOutLeavesTheDeviceAndTheTerminalAsTheyWere) {
    const WayOut cases[] = {
        {"SIGINT while looking for the modem (at once)", SIGINT, true, false, 1, 130},
        {"SIGTERM", SIGTERM, true},
        {"SIGHUP", SIGHUP, true},
        {"SIGQUIT", SIGQUIT, true},
        {"SIGUSR1", SIGUSR1, true},
        {"SIGALRM", SIGALRM, true},
        {"a real-time signal", SIGRTMIN + 2, true},
        {"three Ctrl-\\", 0, true, false, 1, 130},
        {"SIGTERM with no terminal", SIGTERM, false},
        {"SIGINT with no terminal", SIGINT, false, false, 1, 130},
        {"SIGHUP ignored at start (nohup)", SIGHUP, true, true},
        {"SIGINT ignored at start (a background job), pressed three times", SIGINT, true, true, 3},
        {"SIGQUIT ignored at start", SIGQUIT, true, true},
        {"SIGKILL", SIGKILL, false, false, 1, -1, true},
    };
    for (const WayOut& c : cases) {
        SCOPED_TRACE(c.name);
        Pty device;
        Pty terminal;
        const struct termios2 device_before = device.settings();
        const struct termios2 terminal_before = terminal.settings();

        LaunchSetup setup{{VANTOR, "/P"}};
        setup.environment = {{"VANTOR_LINE", "serial:" + device.slave_path}, {"VANTOR_CLOCK", "real"}};
        int terminal_slave = open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY);
        if (c.on_a_terminal) {
            setup.in = setup.out = setup.err = descriptor(terminal_slave);
            setup.controlling_terminal = true;
        }
        if (c.ignored_at_start) setup.ignored_signals = {c.signal_number};
        ScratchFolder scratch;
        setup.directory = scratch.path();
        LaunchedProgram run(setup);
        close(terminal_slave);

        // The wake-up on the line: the device is the program's now.
        ASSERT_FALSE(device.read_for(15s, 2).empty()) << "nothing reached the line";
        EXPECT_FALSE(same_settings(device.settings(), device_before)) << "the device was never set raw";
        std::string shown;
        if (c.signal_number == 0) {
            ASSERT_EQ(write(terminal.master, "\x1c\x1c\x1c", 3), 3);
        } else {
            for (int i = 0; i < c.presses; ++i) {
                if (i > 0) run.wait(100ms);
                run.signal(c.signal_number);
            }
        }
        if (c.ignored_at_start) {
            EXPECT_FALSE(run.wait(500ms)) << "a signal ignored at start ended the run: " << run.describe_end();
            run.signal(SIGTERM);
        }
        ASSERT_TRUE(run.wait(20s));
        shown = terminal.read_for(200ms);
        if (c.exit_code >= 0) {
            EXPECT_TRUE(run.exited_with(c.exit_code)) << run.describe_end();
        } else {
            int expected = c.ignored_at_start ? SIGTERM : c.signal_number;
            EXPECT_TRUE(run.ended_by(expected)) << run.describe_end();
        }

        if (c.killed) {
            // Nothing runs on SIGKILL, but the device must not stay held.
            expect_device_free(device);
            continue;
        }
        EXPECT_TRUE(same_settings(device.settings(), device_before)) << "the device keeps the program's settings";
        expect_device_free(device);
        EXPECT_TRUE(same_settings(terminal.settings(), terminal_before)) << "the terminal was left raw";
        size_t hidden = shown.rfind("\x1b[?25l");
        if (hidden != std::string::npos) {
            EXPECT_NE(shown.find("\x1b[?25h", hidden), std::string::npos) << "the cursor was left hidden";
        }
    }
}

// ---- closed standard descriptors ---------------------------------------------

// A TCP peer for the host program's line.
struct Peer {
    Peer() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Peer() {
        if (connection >= 0) close(connection);
        close(listener);
    }
    bool accept_within(std::chrono::milliseconds limit) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        connection = accept(listener, nullptr, nullptr);
        return connection >= 0;
    }
    std::string read_for(std::chrono::milliseconds limit, size_t enough) {
        return read_from(connection, limit, enough);
    }
    int listener = -1;
    int connection = -1;
    uint16_t port = 0;
};

// Puts the closed descriptors of a case on a child's setup.
void close_in(LaunchSetup& setup, const std::vector<int>& closed_fds) {
    for (int fd : closed_fds) (fd == 0 ? setup.in : fd == 1 ? setup.out : setup.err) = closed();
}

struct ClosedDescriptorCase {
    const char* name;
    std::vector<int> closed_fds;
    // Runs the program with those descriptors closed; fails the test if
    // the line gets the program's own text or is read as its keys.
    void (*run)(const std::vector<int>& closed_fds);
};

void host_program_on_tcp(const std::vector<int>& closed_fds) {
    Peer peer;
    ScratchFolder scratch;
    const bool no_input = closed_fds.front() == 0;
    // Without standard input the prompt reads a key; otherwise none is asked.
    LaunchSetup setup{no_input ? std::vector<std::string>{VANTOR} : std::vector<std::string>{VANTOR, "/P"}};
    setup.environment = {{"VANTOR_LINE", "tcp:127.0.0.1:" + std::to_string(peer.port)}, {"VANTOR_CLOCK", "real"}};
    setup.directory = scratch.path();
    close_in(setup, closed_fds);
    LaunchedProgram run(setup);
    ASSERT_TRUE(peer.accept_within(15s));
    if (no_input) {
        // A 'Y' from the modem must not answer the prompt: with no keys at
        // all the prompt is answered No and nothing is sent.
        ASSERT_EQ(write(peer.connection, "Y", 1), 1);
        ASSERT_TRUE(run.wait(20s));
        EXPECT_TRUE(run.exited_with(1)) << run.describe_end() << run.err();
        EXPECT_EQ(peer.read_for(100ms, 1), "");
        return;
    }
    // The first bytes on the line are the wake-up's "AT", not the banner.
    EXPECT_EQ(peer.read_for(15s, 2).substr(0, 2), "AT");
    run.signal(SIGTERM);
    ASSERT_TRUE(run.wait(20s));
}

void modem_program_on_tcp(const std::vector<int>& closed_fds) {
    ScratchFolder scratch;
    LaunchSetup setup{{VANTOR_MODEM, "--port", "0", "--port-file", scratch.file("port")}};
    close_in(setup, closed_fds);
    LaunchedProgram run(setup);
    std::string port;
    for (int i = 0; i < 200 && port.empty() && run.running(); ++i) {
        run.wait(25ms);
        port = read_whole(scratch.file("port"));
    }
    ASSERT_FALSE(port.empty()) << run.describe_end();
    // Its log lines go nowhere, not into its own descriptors: it serves on.
    Peer client_side;
    int line = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(line, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    client_side.connection = line;
    ASSERT_EQ(write(line, "AT\r", 3), 3);
    EXPECT_NE(client_side.read_for(5s, 9).find("OK"), std::string::npos);
    EXPECT_TRUE(run.running()) << run.describe_end();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.wait(20s));
    EXPECT_TRUE(run.exited_with(0)) << run.describe_end();
}

TEST(PutBack, ClosedStandardDescriptorsKeepTheProgramsTextOffTheLine) {
    const ClosedDescriptorCase cases[] = {
        {"vantor, standard input closed", {0}, host_program_on_tcp},
        {"vantor, standard output closed", {1}, host_program_on_tcp},
        {"vantor-modem, standard output and error closed", {1, 2}, modem_program_on_tcp},
    };
    for (const ClosedDescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run(c.closed_fds);
    }
}

}  // namespace

// ---- the progress feed's descriptor -------------------------------------------

namespace {

TEST(PutBack, TheProgressFeedTakesOnlyTheDescriptorNamedAndLeavesItsFlags) {
    {
        SCOPED_TRACE("a closed descriptor is refused before the line can take its number");
        Peer peer;
        LaunchSetup setup{{VANTOR, "/P"}};
        setup.environment = {{"VANTOR_LINE", "tcp:127.0.0.1:" + std::to_string(peer.port)},
                             {"VANTOR_CLOCK", "real"},
                             {"VANTOR_PROGRESS_FD", "3"}};
        LaunchedProgram run(setup);  // descriptor 3 is closed in the child
        std::string line;
        if (peer.accept_within(3s)) line = peer.read_for(2s, 64);
        EXPECT_EQ(line.find("phase="), std::string::npos) << "progress reports went onto the line: " << line;
        ASSERT_TRUE(run.wait(20s));
        EXPECT_TRUE(run.exited_with(120)) << run.describe_end();
        EXPECT_NE(run.err().find("VANTOR_PROGRESS_FD: descriptor 3 is not open"), std::string::npos) << run.err();
    }
    {
        SCOPED_TRACE("a descriptor sharing standard output's description (3>&1)");
        int pipe_ends[2];
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        LaunchSetup setup{{VANTOR, "/P"}};
        setup.environment = {{"VANTOR_PROGRESS_FD", "3"}};
        setup.out = descriptor(pipe_ends[1]);
        setup.copies_of_stdout = {3};
        ScratchFolder scratch;
        setup.directory = scratch.path();
        LaunchedProgram run(setup);
        std::string shown;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (run.running() && std::chrono::steady_clock::now() < deadline)
            shown += read_from(pipe_ends[0], 50ms, SIZE_MAX);
        ASSERT_TRUE(run.wait(1s));
        EXPECT_TRUE(run.exited_with(0)) << run.describe_end() << run.err();
        EXPECT_EQ(fcntl(pipe_ends[1], F_GETFL) & O_NONBLOCK, 0) << "the shared description was left non-blocking";
        shown += read_from(pipe_ends[0], 100ms, SIZE_MAX);
        EXPECT_NE(shown.find("phase=code"), std::string::npos) << shown;
        close(pipe_ends[0]);
        close(pipe_ends[1]);
    }
}

}  // namespace
