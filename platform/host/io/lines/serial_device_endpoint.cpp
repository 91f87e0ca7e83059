// The device is driven through the kernel's termios2 interface, which takes
// any bit rate as a number (BOTHER) besides the classic speed codes.  Its
// declarations come from the kernel's own headers, which cannot share a
// translation unit with the C library's <termios.h>: this file uses only
// the former.
#include "lines/serial_device_endpoint.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "terminal/host_messages.h"
#include "terminal/terminal_guard.h"

namespace vantor::pc {

struct SerialDeviceEndpoint::SavedSettings {
    struct termios2 termios;
};

namespace {

// The device as the process must leave it on any way out, for the exit
// and signal handlers (terminal_guard): one device is open at a time.
struct DeviceToPutBack {
    volatile int fd = -1;
    struct termios2 settings {};
};
DeviceToPutBack device_to_put_back;

// Async-signal-safe: the settings the device had and the lock dropped, so the next program that opens it finds
// it as before.  Output still queued is not waited for: a signal handler
// must not hang on a device that flow control holds back.
void put_device_back() {
    const int fd = device_to_put_back.fd;
    if (fd < 0) return;
    ioctl(fd, TCSETS2, &device_to_put_back.settings);
    flock(fd, LOCK_UN);
}

void guard_device(int fd, const struct termios2& settings) {
    device_to_put_back.settings = settings;
    device_to_put_back.fd = fd;
    terminal_guard_add(put_device_back);
}

void unguard_device() {
    terminal_guard_remove(put_device_back);
    device_to_put_back.fd = -1;
}

constexpr uint8_t LCR_WORD_LENGTH = 0x03;  // data bits - 5
constexpr uint8_t LCR_TWO_STOP_BITS = 0x04;
constexpr uint8_t LCR_PARITY = 0x08;
constexpr uint8_t LCR_EVEN_PARITY = 0x10;
constexpr uint8_t LCR_STICK_PARITY = 0x20;
// The LCR bits that shape a frame on the line (break is not one of them).
constexpr uint8_t LCR_FRAME_BITS = 0x3F;

constexpr uint32_t OPENING_RATE = 9600;

struct SpeedCode {
    uint32_t rate;
    unsigned code;
};

// The classic termios speed codes.  A rate among them is set by its code so
// that every other tool reading the device's settings understands them.
constexpr SpeedCode SPEED_CODES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

void set_speed(struct termios2& t, uint32_t rate) {
    // Input speed follows the output speed when its field is 0.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    for (const SpeedCode& s : SPEED_CODES) {
        if (s.rate == rate) {
            t.c_cflag |= s.code;
            t.c_ispeed = t.c_ospeed = rate;
            return;
        }
    }
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = rate;
}

void set_frame(struct termios2& t, uint8_t lcr) {
    static constexpr unsigned SIZES[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= SIZES[lcr & LCR_WORD_LENGTH];
    if (lcr & LCR_TWO_STOP_BITS) t.c_cflag |= CSTOPB;
    if (lcr & LCR_PARITY) {
        t.c_cflag |= PARENB;
        if (!(lcr & LCR_EVEN_PARITY)) t.c_cflag |= PARODD;
        // Stick parity: the parity bit is always 1 (odd) or always 0 (even).
        if (lcr & LCR_STICK_PARITY) t.c_cflag |= CMSPAR;
    }
}

// Raw: bytes pass unchanged both ways, the kernel neither echoes, edits,
// translates nor flow-controls them, and a read with no input fails with
// EAGAIN instead of returning 0 (VMIN 1), so 0 means the device hung up.
void make_raw(struct termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                   IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                   IEXTEN | NOFLSH | TOSTOP);
    t.c_cflag &= ~(CRTSCTS | HUPCL);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    set_frame(t, 0x03);
    set_speed(t, OPENING_RATE);
}

std::string group_of(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return {};
    const struct group* g = getgrgid(st.st_gid);
    return g ? g->gr_name : std::string{};
}

LineOpenFailure open_failure(const std::string& path, int error) {
    LineOpenFailure f;
    const std::string device = "serial device " + path;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        f.exit_code = SERIAL_DEVICE_MISSING_EXIT_CODE;
        f.message = device +
                    " does not exist; plug in the adapter, or name an existing device in "
                    "VANTOR_LINE=serial:/dev/PATH";
        return f;
    case ENXIO:
    case ENODEV:
        f.exit_code = SERIAL_DEVICE_MISSING_EXIT_CODE;
        f.message = device + " has no hardware behind it (" + std::strerror(error) +
                    "); plug in the adapter, or name another device in "
                    "VANTOR_LINE=serial:/dev/PATH";
        return f;
    case EBUSY:
    case EWOULDBLOCK:
        f.exit_code = SERIAL_DEVICE_BUSY_EXIT_CODE;
        f.message = device +
                    " is in use by another program; close that program (a terminal program, "
                    "a modem manager, another vantor) and try again";
        return f;
    case EACCES:
    case EPERM:
    case EROFS: {
        f.exit_code = SERIAL_DEVICE_NOT_PERMITTED_EXIT_CODE;
        const std::string group = group_of(path.c_str());
        f.message = "no permission to open " + device + " for reading and writing; ";
        if (!group.empty() && group != "root") {
            f.message += "add your user to its group '" + group +
                         "' (then log in again) or run as a user who may use it";
        } else {
            f.message += "ask for read and write access to it or run as a user who may use it";
        }
        return f;
    }
    default:
        f.exit_code = SERIAL_DEVICE_UNUSABLE_EXIT_CODE;
        f.message = device + " cannot be used (" + std::strerror(error) +
                    "); check the device and name it in VANTOR_LINE=serial:/dev/PATH";
        return f;
    }
}

// `what` follows the device's name: "refused the raw 8N1 line settings".
LineOpenFailure unusable(const std::string& subject, const char* what, int error) {
    LineOpenFailure f;
    f.exit_code = SERIAL_DEVICE_UNUSABLE_EXIT_CODE;
    f.message = subject + " " + what + " (" + std::strerror(error) +
                "); name a serial device in VANTOR_LINE=serial:/dev/PATH";
    return f;
}

// Errors that say the device itself is gone, not that it dislikes a setting.
bool device_gone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace

std::unique_ptr<SerialDeviceEndpoint> serial_device_endpoint_open(const std::string& path,
                                                                  LineOpenFailure& failure) {
    // Non-blocking so that neither the open nor any read waits for carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = open_failure(path, errno);
        return nullptr;
    }
    auto fail = [&](LineOpenFailure f) {
        ::close(fd);
        failure = std::move(f);
        return nullptr;
    };

    const std::string device = "serial device " + path;
    auto saved = std::make_unique<SerialDeviceEndpoint::SavedSettings>();
    if (ioctl(fd, TCGETS2, &saved->termios) != 0) {
        return fail(unusable(path, "is not a serial device", errno));
    }
    // Serial tools take an exclusive flock on the device while they use it.
    // The lock is the device's only hold: the system drops it with the
    // process however that ends, where the tty's exclusive flag would
    // outlive a killed process for as long as anyone else has the device
    // open (a pty's other end, the user's own terminal).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return fail(error == EWOULDBLOCK ? open_failure(path, EBUSY)
                                         : unusable(device, "cannot be locked", error));
    }

    // From here on every way out of the process puts the device back.
    guard_device(fd, saved->termios);

    struct termios2 raw = saved->termios;
    make_raw(raw);
    if (ioctl(fd, TCSETS2, &raw) != 0) {
        const int error = errno;
        put_device_back();
        unguard_device();
        return fail(unusable(device, "refused the raw 8N1 line settings", error));
    }
    // Whatever the device received before this run is not for it.
    ioctl(fd, TCFLSH, TCIOFLUSH);

    auto endpoint = std::unique_ptr<SerialDeviceEndpoint>(
        new SerialDeviceEndpoint(fd, path, std::move(saved)));
    endpoint->device_rate_ = OPENING_RATE;
    endpoint->device_lcr_ = 0x03;
    return endpoint;
}

SerialDeviceEndpoint::SerialDeviceEndpoint(int fd, std::string path,
                                           std::unique_ptr<SavedSettings> saved)
    : StreamEndpoint(fd, "serial device " + path),
      path_(std::move(path)),
      saved_(std::move(saved)) {}

SerialDeviceEndpoint::~SerialDeviceEndpoint() { shut_down(); }

void SerialDeviceEndpoint::line_settings_changed(uint32_t bit_rate, uint8_t lcr) {
    StreamEndpoint::line_settings_changed(bit_rate, lcr);
    if (link_lost()) return;
    apply_line_settings(bit_rate, lcr);
}

bool SerialDeviceEndpoint::apply_line_settings(uint32_t bit_rate, uint8_t lcr) {
    const uint32_t rate = bit_rate >= SERIAL_DEVICE_LOWEST_RATE ? bit_rate : device_rate_;
    const uint8_t frame = lcr & LCR_FRAME_BITS;
    if (rate == device_rate_ && frame == device_lcr_) return true;

    // Bytes already handed to the device were sent at the old settings and
    // must leave at them: wait until the device has shifted them out.
    if (ioctl(fd(), TCSBRK, 1) != 0 && device_gone(errno)) {
        lose_link(std::strerror(errno));
        return false;
    }
    struct termios2 t;
    if (ioctl(fd(), TCGETS2, &t) != 0) {
        lose_link(std::strerror(errno));
        return false;
    }
    set_speed(t, rate);
    set_frame(t, frame);
    if (ioctl(fd(), TCSETS2, &t) != 0) {
        const int error = errno;
        if (device_gone(error)) {
            lose_link(std::strerror(error));
        } else {
            host_message("serial device " + path_ + " cannot run at " + std::to_string(rate) +
                         " bit/s (" + std::strerror(error) + ")");
        }
        return false;
    }
    device_rate_ = rate;
    device_lcr_ = frame;
    return true;
}

void SerialDeviceEndpoint::line_control_changed(bool dtr, bool rts) {
    if (link_lost() || !control_lines_) return;
    // The bytes shifted out before the change leave before it.
    flush_transmitted();
    if (link_lost()) return;
    int lines = 0;
    if (ioctl(fd(), TIOCMGET, &lines) == 0) {
        lines &= ~(TIOCM_DTR | TIOCM_RTS);
        if (dtr) lines |= TIOCM_DTR;
        if (rts) lines |= TIOCM_RTS;
        if (ioctl(fd(), TIOCMSET, &lines) == 0) return;
    }
    const int error = errno;
    if (device_gone(error)) {
        lose_link(std::strerror(error));
        return;
    }
    // A pseudo-terminal, or an adapter wired without DTR and RTS: the line
    // runs without them.
    control_lines_ = false;
}

void SerialDeviceEndpoint::before_close(bool link_alive) {
    if (link_alive) {
        ioctl(fd(), TCSBRK, 1);
        ioctl(fd(), TCSETS2, &saved_->termios);
    }
    unguard_device();
}

}  // namespace vantor::pc
