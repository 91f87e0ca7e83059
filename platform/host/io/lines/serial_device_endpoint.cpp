// The device is driven through the kernel's termios2 interface, which takes
// any bit rate as a number (BOTHER) besides the classic speed codes.  Its
// declarations come from the kernel's own headers, which cannot share a
// translation unit with the C library's <termios.h>: this file uses only
// the former.
#include "lines/serial_device_endpoint.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "terminal/host_messages.h"
#include "terminal/terminal_guard.h"

namespace vantor::pc {

struct SerialDeviceEndpoint::SavedSettings {
    // As they are put back: the device's own, HUPCL cleared (see the header).
    struct termios2 termios;
    // The driver's serial flags (low latency among them), where it has any.
    struct serial_struct serial;
    bool has_serial = false;
};

namespace {

// The device as the process must leave it on any way out, for the exit
// and signal handlers (terminal_guard): one device is open at a time.
struct DeviceToPutBack {
    volatile int fd = -1;
    struct termios2 settings {};
    struct serial_struct serial {};
    bool has_serial = false;
};
DeviceToPutBack device_to_put_back;

// Async-signal-safe: the settings the device had and the lock dropped, so
// the next program that opens it finds it as before.  Output still queued
// is dropped, not waited for: neither a signal handler nor the close after
// it may hang on a device that flow control holds back.
void put_device_back() {
    const int fd = device_to_put_back.fd;
    if (fd < 0) return;
    ioctl(fd, TCFLSH, TCOFLUSH);
    ioctl(fd, TCSETS2, &device_to_put_back.settings);
    if (device_to_put_back.has_serial) ioctl(fd, TIOCSSERIAL, &device_to_put_back.serial);
    flock(fd, LOCK_UN);
}

void guard_device(int fd, const SerialDeviceEndpoint::SavedSettings& saved) {
    device_to_put_back.settings = saved.termios;
    device_to_put_back.serial = saved.serial;
    device_to_put_back.has_serial = saved.has_serial;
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
constexpr uint8_t XON_BYTE = 0x11;
constexpr uint8_t XOFF_BYTE = 0x13;

// A wait for output to leave lasts at most what the bytes still to go need
// at the line rate and this much more, and never more than DRAIN_LONGEST
// (a kernel buffer of 4 KiB needs 4.3 s at 9600 bit/s).
constexpr Nanoseconds DRAIN_MARGIN = 100 * NANOSECONDS_PER_MILLISECOND;
constexpr Nanoseconds DRAIN_LONGEST = 5 * NANOSECONDS_PER_SECOND;
constexpr Nanoseconds DRAIN_POLL = NANOSECONDS_PER_MILLISECOND;

Nanoseconds monotonic_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanoseconds>(ts.tv_sec) * NANOSECONDS_PER_SECOND + static_cast<Nanoseconds>(ts.tv_nsec);
}

void sleep_for(Nanoseconds span) {
    timespec ts{static_cast<time_t>(span / NANOSECONDS_PER_SECOND), static_cast<long>(span % NANOSECONDS_PER_SECOND)};
    nanosleep(&ts, nullptr);
}

// Unix98 pseudo-terminals: character majors 136 to 143.
bool is_pseudo_terminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string link_base_name(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = 0;
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

std::string uart_type_name(int type) {
    switch (type) {
    case PORT_8250: return "an 8250 port";
    case PORT_16450: return "a 16450 port";
    case PORT_16550: return "a 16550 port (its FIFOs unusable)";
    case PORT_16550A: return "a 16550 port";
    default: return {};
    }
}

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
    // The bytes the kernel's XON/XOFF acts on while it is switched on.
    t.c_cc[VSTART] = XON_BYTE;
    t.c_cc[VSTOP] = XOFF_BYTE;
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

SerialDeviceKind serial_device_kind(const std::string& sysfs, const std::string& tty_name, int uart_type,
                                    bool pseudo_terminal) {
    SerialDeviceKind k;
    if (pseudo_terminal) {
        k.kind = "a pseudo-terminal";
        return k;
    }
    const std::string device = sysfs + "/" + tty_name + "/device";
    char resolved[PATH_MAX];
    const bool usb = realpath(device.c_str(), resolved) && std::strstr(resolved, "/usb") != nullptr;
    const std::string driver = link_base_name(device + "/driver");
    if (usb) {
        const std::string latency = read_first_line(device + "/latency_timer");
        k.kind = "a USB-serial adapter (driver " + (driver.empty() ? std::string("unknown") : driver);
        if (!latency.empty()) k.kind += ", latency timer " + latency + " ms";
        k.kind += ")";
        if (latency.empty()) {
            k.latency_hint = "the adapter's driver" + (driver.empty() ? std::string() : " (" + driver + ")") +
                             " has no setting for its receive latency, so the modem's XOFF may reach "
                             "this host late; where the adapter's chip cannot stop at XOFF itself, a "
                             "modem with little room above its XOFF mark can lose bytes: a 16550 port "
                             "or an adapter whose chip obeys XON/XOFF stops sooner";
        } else if (std::atoi(latency.c_str()) > 1) {
            k.latency_hint = "the adapter's latency timer stays at " + latency +
                             " ms (the driver did not lower it); as root, echo 1 > " + device +
                             "/latency_timer lowers it, so that the modem's XOFF reaches this host sooner";
        }
        return k;
    }
    // A UART the kernel drives itself: its type says more than the driver.
    k.kind = uart_type_name(uart_type);
    if (k.kind.empty()) k.kind = "a serial port";
    return k;
}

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

    // The close leaves DTR and RTS as the program left them (see the header).
    struct termios2 raw = saved->termios;
    saved->termios.c_cflag &= ~HUPCL;
    int uart_type = -1;
    if (ioctl(fd, TIOCGSERIAL, &saved->serial) == 0) {
        saved->has_serial = true;
        uart_type = saved->serial.type;
    }
    // From here on every way out of the process puts the device back.
    guard_device(fd, *saved);

    make_raw(raw);
    if (ioctl(fd, TCSETS2, &raw) != 0) {
        const int error = errno;
        put_device_back();
        unguard_device();
        return fail(unusable(device, "refused the raw 8N1 line settings", error));
    }
    // Whatever the device received before this run is not for it.
    ioctl(fd, TCFLSH, TCIOFLUSH);
    // Low latency where the driver offers it: an adapter's latency timer
    // at its least, so that the modem's XOFF reaches the program soon.
    if (saved->has_serial && !(saved->serial.flags & ASYNC_LOW_LATENCY)) {
        struct serial_struct low = saved->serial;
        low.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &low);
    }
    char resolved[PATH_MAX];
    const char* name = realpath(path.c_str(), resolved) ? std::strrchr(resolved, '/') : nullptr;
    const SerialDeviceKind kind =
        serial_device_kind("/sys/class/tty", name ? name + 1 : "", uart_type, is_pseudo_terminal(fd));

    auto endpoint = std::unique_ptr<SerialDeviceEndpoint>(
        new SerialDeviceEndpoint(fd, path, std::move(saved)));
    endpoint->device_rate_ = OPENING_RATE;
    endpoint->device_lcr_ = 0x03;
    endpoint->kind_ = kind.kind;
    endpoint->latency_hint_ = kind.latency_hint;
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
    drain_output(DRAIN_LONGEST);
    if (link_lost()) return false;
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

bool SerialDeviceEndpoint::drain_output(Nanoseconds longest) {
    const Nanoseconds started = monotonic_now();
    // The wire model first: it counts what the kernel no longer sees (an
    // adapter's chip buffer).
    const Nanoseconds now = clock_now();
    Nanoseconds wait = wire_free_at() > now ? wire_free_at() - now : 0;
    int queued = 0;
    if (ioctl(fd(), TIOCOUTQ, &queued) != 0 || queued < 0) {
        if (device_gone(errno)) lose_link(std::strerror(errno));
        queued = 0;
    }
    if (link_lost()) return false;
    const Nanoseconds bound =
        std::min(longest, std::max(wait, static_cast<Nanoseconds>(queued) * transmit_frame()) + DRAIN_MARGIN);
    sleep_for(std::min(wait, bound));
    for (;;) {
        if (ioctl(fd(), TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
        if (monotonic_now() - started >= bound) return false;
        sleep_for(DRAIN_POLL);
    }
}

void SerialDeviceEndpoint::line_flow_control_changed(bool active) {
    if (link_lost() || active == flow_control_) return;
    struct termios2 t;
    if (ioctl(fd(), TCGETS2, &t) == 0) {
        if (active) t.c_iflag |= IXON;
        else t.c_iflag &= ~IXON;
        if (ioctl(fd(), TCSETS2, &t) == 0) {
            flow_control_ = active;
            return;
        }
    }
    const int error = errno;
    if (device_gone(error)) {
        lose_link(std::strerror(error));
        return;
    }
    // The program's own flow control still works; only sooner is lost.
    host_message("serial device " + path_ + " cannot switch its XON/XOFF " + (active ? "on" : "off") + " (" +
                 std::strerror(error) + ")");
}

void SerialDeviceEndpoint::line_control_changed(bool dtr, bool rts) {
    if (link_lost() || !control_lines_) return;
    // The first call comes at attach with the model's power-on MCR, before
    // the program has set it: the lines stay as the open raised them.
    if (!control_followed_) {
        control_followed_ = true;
        return;
    }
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
        // Output stopped by XOFF starts again once IXON is off; what a far
        // end still holds after the bound is dropped, or the close would
        // wait for it (the driver's closing wait, 30 s by default).
        if (flow_control_) line_flow_control_changed(false);
        if (!link_lost() && !drain_output(DRAIN_LONGEST)) ioctl(fd(), TCFLSH, TCOFLUSH);
    }
    if (link_alive && !link_lost()) {
        ioctl(fd(), TCSETS2, &saved_->termios);
        if (saved_->has_serial) ioctl(fd(), TIOCSSERIAL, &saved_->serial);
    }
    unguard_device();
}

}  // namespace vantor::pc
