// The serial-device endpoint on a pseudo-terminal that the test holds the
// other end of.  The kernel keeps one set of line settings for a pty pair
// and lets the master read them, so the test sees what the endpoint set.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "devices/line.h"
#include "line_bench.h"
#include "lines/serial_device_endpoint.h"

using namespace vantor::pc;

namespace {

constexpr Nanoseconds SECOND = NANOSECONDS_PER_SECOND;

struct termios2 line_settings_of(int fd) {
    struct termios2 t {};
    EXPECT_EQ(ioctl(fd, TCGETS2, &t), 0) << std::strerror(errno);
    return t;
}

std::unique_ptr<SerialDeviceEndpoint> open_device(const std::string& path) {
    LineOpenFailure failure;
    auto endpoint = serial_device_endpoint_open(path, failure);
    EXPECT_TRUE(endpoint) << failure.message;
    return endpoint;
}

// The device on the pty's slave, attached to the bench's UART at 115200 bit/s.
std::unique_ptr<SerialDeviceEndpoint> attach_device(LineBench& bench, const PtyPair& pty) {
    auto device = open_device(pty.slave_path);
    if (!device) return nullptr;
    line_attach(device.get());
    bench.program_uart(1);
    return device;
}

struct RateCase {
    uint32_t multiplier;
    uint16_t divisor;
    uint8_t lcr;
    uint32_t rate;
    bool custom_speed;   // no classic speed code for the rate
    // CSTOPB, PARODD, CMSPAR as expected.  A pty keeps these; it forces 8
    // data bits and no parity whatever is asked, so CSIZE and PARENB cannot
    // be seen here.
    unsigned frame;
};
constexpr unsigned FRAME_BITS_A_PTY_KEEPS = CSTOPB | PARODD | CMSPAR;

TEST(SerialDeviceEndpoint, FollowsTheUartsRateAndFrame) {
    const RateCase cases[] = {
        {1, 12, 0x03, 9600, false, 0},
        {1, 6, 0x03, 19200, false, 0},
        {1, 2, 0x03, 57600, false, 0},
        {1, 1, 0x03, 115200, false, 0},
        {8, 1, 0x03, 921600, false, 0},
        // A high-speed port at a divisor of no standard rate.
        {3, 7, 0x03, 49371, true, 0},
        {1, 12, 0x1F, 9600, false, CSTOPB},          // 8 bits, even parity, 2 stop bits
        {1, 12, 0x0A, 9600, false, PARODD},          // 7 bits, odd parity
        {1, 12, 0x2A, 9600, false, PARODD | CMSPAR},  // 7 bits, mark parity
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE("multiplier " + std::to_string(c.multiplier) + ", divisor " +
                     std::to_string(c.divisor) + ", LCR " + std::to_string(c.lcr));
        LineBench bench(c.multiplier);
        PtyPair pty;
        auto device = open_device(pty.slave_path);
        ASSERT_TRUE(device);
        line_attach(device.get());
        bench.program_uart(c.divisor, c.lcr);

        const struct termios2 t = line_settings_of(pty.master);
        EXPECT_EQ(t.c_ospeed, c.rate);
        EXPECT_EQ(t.c_ispeed, c.rate);
        EXPECT_EQ((t.c_cflag & CBAUD) == BOTHER, c.custom_speed);
        EXPECT_EQ(t.c_cflag & FRAME_BITS_A_PTY_KEEPS, c.frame);
        EXPECT_EQ(device->device_rate(), c.rate);
        line_attach(nullptr);
    }
}

TEST(SerialDeviceEndpoint, IsRawWithTheKernelsFlowControlOff) {
    LineBench bench;
    PtyPair pty;
    auto device = open_device(pty.slave_path);
    ASSERT_TRUE(device);
    const struct termios2 t = line_settings_of(pty.master);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
}

TEST(SerialDeviceEndpoint, CarriesBytesBothWaysAtTheUartsPace) {
    LineBench bench;
    PtyPair pty;
    auto device = open_device(pty.slave_path);
    ASSERT_TRUE(device);
    line_attach(device.get());
    bench.program_uart(12);  // 9600 bit/s: a frame every 1.04 ms
    // A pty has no DTR or RTS: the line runs without them.
    EXPECT_FALSE(device->has_control_lines());
    EXPECT_FALSE(device->link_lost());

    // Every byte value, XON and XOFF included, passes unchanged.
    std::string all_values;
    for (int v = 0; v < 256; ++v) all_values.push_back(static_cast<char>(v));
    bench.send(all_values);
    std::string at_master;
    ASSERT_TRUE(bench.run_until([&] { return at_master.size() >= 256; }, 5 * SECOND,
                                [&] { at_master += read_available(pty.master); }));
    EXPECT_EQ(at_master, all_values);

    // 200 bytes written at once reach the one-byte receive register one
    // frame apart: none overruns another.
    const std::string burst = all_values.substr(40, 200);
    write_all(pty.master, burst);
    ASSERT_TRUE(bench.run_until([&] { return bench.received.size() >= 200; }, 5 * SECOND));
    EXPECT_EQ(bench.received, burst);
    EXPECT_EQ(bench.uart().overruns, 0u);
    const Nanoseconds frame = device->receive_spacing();
    EXPECT_EQ(frame, line_frame_time(9600));
    EXPECT_GE(bench.received_at.back() - bench.received_at.front(), 150 * frame);
}

struct RefusalCase {
    const char* what;
    std::function<std::string()> path;  // the device to open, set up as the case needs
    int exit_code;
    const char* advice;                 // part of the message
};

TEST(SerialDeviceEndpoint, RefusesADeviceItCannotUseBeforeAnythingIsSent) {
    LineBench bench;
    PtyPair locked;
    const int holder = open(locked.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    PtyPair taken;
    auto first = open_device(taken.slave_path);
    ASSERT_TRUE(first);

    const RefusalCase cases[] = {
        {"missing", [] { return std::string("/dev/vantor-no-such-device"); },
         SERIAL_DEVICE_MISSING_EXIT_CODE, "does not exist"},
        {"locked by another program", [&] { return locked.slave_path; },
         SERIAL_DEVICE_BUSY_EXIT_CODE, "in use by another program"},
        {"held by another endpoint", [&] { return taken.slave_path; },
         SERIAL_DEVICE_BUSY_EXIT_CODE, "in use by another program"},
        {"not a terminal", [] { return std::string("/dev/null"); },
         SERIAL_DEVICE_UNUSABLE_EXIT_CODE, "is not a serial device"},
        {"a directory", [] { return std::string("/dev"); }, SERIAL_DEVICE_UNUSABLE_EXIT_CODE,
         "cannot be used"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.path();
        LineOpenFailure failure;
        EXPECT_FALSE(serial_device_endpoint_open(path, failure));
        EXPECT_EQ(failure.exit_code, c.exit_code);
        EXPECT_NE(failure.message.find(path), std::string::npos) << failure.message;
        EXPECT_NE(failure.message.find(c.advice), std::string::npos) << failure.message;
    }
    // The locked device was left alone: nothing was written to it.
    EXPECT_EQ(read_available(locked.master), "");
    close(holder);
}

// Opening as a user without access: a child process gives up root (or, run
// unprivileged, the test takes its own access away) and reports back.
TEST(SerialDeviceEndpoint, RefusesADeviceItMayNotOpen) {
    PtyPair pty;
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(pty.slave_path.c_str(), 0), 0);
    }
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        constexpr uid_t NOBODY = 65534;
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
            _exit(2);
        }
        LineOpenFailure failure;
        const bool opened = serial_device_endpoint_open(pty.slave_path, failure) != nullptr;
        const std::string line = std::to_string(opened ? 0 : failure.exit_code) + " " + failure.message;
        if (write(report[1], line.data(), line.size()) < 0) _exit(3);
        _exit(0);
    }
    close(report[1]);
    std::string line;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, got);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not give up root";
    EXPECT_EQ(line.substr(0, 4), std::to_string(SERIAL_DEVICE_NOT_PERMITTED_EXIT_CODE) + " ");
    EXPECT_NE(line.find("no permission to open serial device " + pty.slave_path), std::string::npos)
        << line;
}

TEST(SerialDeviceEndpoint, ADevicePulledOutEndsTheLinkAndHoldsTheTransmitter) {
    LineBench bench;
    PtyPair pty;
    auto device = attach_device(bench, pty);
    ASSERT_TRUE(device);
    bench.send("AT");
    ASSERT_TRUE(bench.run_until([&] { return device->bytes_written() == 2; }, 2 * SECOND));

    testing::internal::CaptureStderr();
    pty.close_master();
    const bool noticed = bench.run_until([&] { return device->link_lost(); }, 2 * SECOND);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(noticed);
    EXPECT_NE(said.find("serial device " + pty.slave_path + " is gone"), std::string::npos) << said;

    // The transmitter is held, nothing arrives, and the clock, no longer
    // watching the device, keeps its time.
    EXPECT_TRUE(bench.holds_the_next_byte('m', SECOND / 10));
    EXPECT_EQ(device->bytes_written(), 2u);
    EXPECT_EQ(bench.received, "");
    EXPECT_EQ(device->fd(), -1);
}

// The kernel's XON/XOFF is on exactly while the program's flow control is
// (an image streams), on the bytes XON and XOFF; an endpoint attached while
// it is on starts with it on.
TEST(SerialDeviceEndpoint, TheKernelsXonXoffIsOnWhileTheProgramsFlowControlIs) {
    LineBench bench;
    PtyPair pty;
    auto device = attach_device(bench, pty);
    ASSERT_TRUE(device);
    auto ixon = [&] { return (line_settings_of(pty.master).c_iflag & IXON) != 0; };
    EXPECT_FALSE(ixon());
    line_program_flow_control(true);
    EXPECT_TRUE(ixon());
    const struct termios2 t = line_settings_of(pty.master);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(t.c_iflag & (IXANY | IXOFF), 0u);
    line_program_flow_control(false);
    EXPECT_FALSE(ixon());

    line_attach(nullptr);
    line_program_flow_control(true);
    line_attach(device.get());
    EXPECT_TRUE(ixon());
    line_program_flow_control(false);
}

// What a device is, from sysfs (a copy of its layout here) and the UART
// type its driver reports, and the hint where an adapter's latency stays
// long.
TEST(SerialDeviceEndpoint, NamesWhatKindOfDeviceItIs) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vantor-sysfs-" + std::to_string(getpid()));
    fs::remove_all(root);
    // An adapter: its tty's device is a USB interface with a driver link
    // and, for some drivers, a latency timer.
    auto adapter = [&](const std::string& tty, const std::string& driver, const std::string& latency) {
        const fs::path interface = root / "devices/usb1/1-1" / (tty + "-if");
        fs::create_directories(interface);
        fs::create_directories(root / "drivers" / driver);
        fs::create_symlink(root / "drivers" / driver, interface / "driver");
        if (!latency.empty()) std::ofstream(interface / "latency_timer") << latency << "\n";
        fs::create_directories(root / "class" / tty);
        fs::create_symlink(interface, root / "class" / tty / "device");
    };
    adapter("ttyUSB0", "ftdi_sio", "16");
    adapter("ttyUSB1", "ftdi_sio", "1");
    adapter("ttyUSB2", "ch341-uart", "");
    fs::create_directories(root / "devices/platform/serial8250/ttyS0");
    fs::create_directories(root / "class/ttyS0");
    fs::create_symlink(root / "devices/platform/serial8250/ttyS0", root / "class/ttyS0/device");

    struct Case {
        const char* tty;
        int uart_type;  // PORT_16550A is 4, PORT_16450 2; -1 not known
        bool pty;
        const char* kind;
        const char* hint;  // a part of it ("" for none)
    };
    const Case cases[] = {
        {"ttyUSB0", -1, false, "a USB-serial adapter (driver ftdi_sio, latency timer 16 ms)", "stays at 16 ms"},
        {"ttyUSB1", -1, false, "a USB-serial adapter (driver ftdi_sio, latency timer 1 ms)", ""},
        {"ttyUSB2", -1, false, "a USB-serial adapter (driver ch341-uart)", "(ch341-uart) has no setting for its receive latency"},
        {"ttyS0", 4, false, "a 16550 port", ""},
        {"ttyS0", 2, false, "a 16450 port", ""},
        {"ttyS0", -1, false, "a serial port", ""},
        {"pts/3", -1, true, "a pseudo-terminal", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty);
        const SerialDeviceKind kind = serial_device_kind((root / "class").string(), c.tty, c.uart_type, c.pty);
        EXPECT_EQ(kind.kind, c.kind);
        if (*c.hint) {
            EXPECT_NE(kind.latency_hint.find(c.hint), std::string::npos) << kind.latency_hint;
        } else {
            EXPECT_EQ(kind.latency_hint, "");
        }
    }
    fs::remove_all(root);
}

TEST(SerialDeviceEndpoint, GivesTheDeviceBackAsItFoundIt) {
    PtyPair pty;
    const int own = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    struct termios2 before = line_settings_of(own);
    before.c_cflag = (before.c_cflag & ~(CBAUD | CSIZE)) | B2400 | CS7;
    before.c_ispeed = before.c_ospeed = 2400;
    before.c_lflag |= ICANON | ECHO;
    before.c_cflag |= HUPCL;
    ASSERT_EQ(ioctl(own, TCSETS2, &before), 0);
    before = line_settings_of(own);
    {
        LineBench bench;
        auto device = open_device(pty.slave_path);
        ASSERT_TRUE(device);
        line_attach(device.get());
        bench.program_uart(1);
        // Held by the lock alone, which dies with the process.
        int exclusive = 1;
        ASSERT_EQ(ioctl(own, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        EXPECT_NE(flock(own, LOCK_EX | LOCK_NB), 0);
        line_program_flow_control(true);  // ended mid-stream
        line_attach(nullptr);
    }
    const struct termios2 after = line_settings_of(own);
    // All but HUPCL, which stays off: the close leaves DTR and RTS as the
    // program left them.
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~HUPCL);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_ospeed, 2400u);
    int exclusive = 1;
    ASSERT_EQ(ioctl(own, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(flock(own, LOCK_EX | LOCK_NB), 0);
    close(own);
}

}  // namespace
