#include "modem_links.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vantor::modem {

namespace {

std::string errno_text() { return std::strerror(errno); }

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Output that the descriptor could not take at once waits here.
struct OutputQueue {
    std::string pending;
    // False when the descriptor failed for good.
    bool write(int fd, const uint8_t* bytes, size_t count) {
        pending.append(reinterpret_cast<const char*>(bytes), count);
        return flush(fd);
    }
    bool flush(int fd) {
        while (!pending.empty()) {
            ssize_t n = ::write(fd, pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        return true;
    }
};

// ---- TCP -----------------------------------------------------------------

class TcpLink : public ModemLink {
public:
    TcpLink(int listen_fd, std::string where, LinkEvents events, uint64_t idle_limit)
        : listen_fd_(listen_fd), where_(std::move(where)), events_(std::move(events)),
          idle_limit_(std::chrono::nanoseconds(idle_limit)) {}
    ~TcpLink() override {
        close_connection();
        ::close(listen_fd_);
    }

    std::string describe() const override { return "TCP " + where_; }
    bool connected() const override { return conn_fd_ >= 0; }

    void watches(std::vector<RealtimeLoop::Watch>& out) override {
        // A client that has sent nothing for the idle limit holds the modem
        // from everyone else: let it go.
        const auto now = std::chrono::steady_clock::now();
        if (conn_fd_ >= 0 && events_.busy && events_.busy()) last_input_ = now;
        if (conn_fd_ >= 0 && idle_limit_.count() > 0 && now - last_input_ > idle_limit_) {
            lost("the client sent nothing for " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle_limit_).count()) +
                 " s: closed");
        }
        // The connection first: its end must be seen before a new one is taken.
        if (conn_fd_ >= 0) {
            // A client held back is waiting for the modem, not idle.
            const bool full = room() == 0;
            if (full) last_input_ = now;
            short events = (full ? 0 : POLLIN) | (output_.pending.empty() ? 0 : POLLOUT);
            out.push_back({conn_fd_, events, [this](short revents) { serve(revents); }});
        }
        out.push_back({listen_fd_, POLLIN, [this](short) { accept_one(); }});
    }

    void write_byte(uint8_t byte, uint32_t) override {
        if (conn_fd_ < 0) return;
        if (!output_.write(conn_fd_, &byte, 1)) lost("write failed: " + errno_text());
    }

    bool hang_up() override {
        close_connection();
        return true;
    }

private:
    void accept_one() {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length);
        if (fd < 0) return;
        std::string name = peer_name(peer);
        if (conn_fd_ >= 0 && peer_has_closed()) lost("the peer closed the connection");
        if (conn_fd_ >= 0) {
            events_.log("refused a second connection from " + name + " while a session runs");
            const size_t length = std::strlen(MODEM_BUSY_NOTICE);
            ssize_t sent = ::send(fd, MODEM_BUSY_NOTICE, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
            ::close(fd);
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        set_nonblocking(fd);
        conn_fd_ = fd;
        last_input_ = std::chrono::steady_clock::now();
        events_.connected(name);
    }

    void serve(short revents) {
        if (revents & POLLOUT) {
            if (!output_.flush(conn_fd_)) return lost("write failed: " + errno_text());
        }
        const size_t take = std::min(room(), READ_BYTES);
        if (take > 0 && (revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t buffer[READ_BYTES];
            ssize_t n = ::read(conn_fd_, buffer, take);
            if (n > 0) {
                last_input_ = std::chrono::steady_clock::now();
                events_.received(buffer, static_cast<size_t>(n));
            } else if (n == 0) lost("the peer closed the connection");
            else if (errno != EAGAIN && errno != EINTR) lost("read failed: " + errno_text());
        }
    }

    static constexpr size_t READ_BYTES = 4096;

    size_t room() const { return events_.room ? events_.room() : READ_BYTES; }

    // The current peer has gone, though its end has not been read yet
    // (the next client was quicker than our poll).
    bool peer_has_closed() {
        char c;
        return ::recv(conn_fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    void lost(const std::string& why) {
        close_connection();
        events_.disconnected(why);
    }

    void close_connection() {
        if (conn_fd_ >= 0) ::close(conn_fd_);
        conn_fd_ = -1;
        output_.pending.clear();
    }

    static std::string peer_name(const sockaddr_storage& peer) {
        char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
        ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
        return std::string(host) + ":" + port;
    }

    int listen_fd_;
    std::string where_;
    LinkEvents events_;
    int conn_fd_ = -1;
    OutputQueue output_;
    std::chrono::nanoseconds idle_limit_;
    std::chrono::steady_clock::time_point last_input_;
};

// ---- pseudo-terminal -----------------------------------------------------

void make_raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

uint32_t rate_of_speed(speed_t speed);

class PtyLink : public ModemLink {
public:
    PtyLink(int master, std::string path, LinkEvents events)
        : master_(master), path_(std::move(path)), events_(std::move(events)) {}
    ~PtyLink() override { ::close(master_); }

    std::string describe() const override { return "pty " + path_; }
    bool connected() const override { return client_; }
    // Short, so that a client opening the other end is noticed soon.
    int longest_wait_ms() const override { return 20; }

    void watches(std::vector<RealtimeLoop::Watch>& out) override {
        if (!client_) {
            // With nobody on the other end the master reports a hang-up
            // all the time; look for a client without waiting on it.
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) return;
            client_ = true;
            events_.connected(path_);
        }
        short events = POLLIN | (output_.pending.empty() ? 0 : POLLOUT);
        out.push_back({master_, events, [this](short revents) { serve(revents); }});
    }

    void write_byte(uint8_t byte, uint32_t) override {
        if (!client_) return;
        if (!output_.write(master_, &byte, 1)) output_.pending.clear();
    }

    bool hang_up() override { return false; }

    // The rate the client set its end to: on Linux the master reads the
    // slave's settings.
    uint32_t line_rate() const override {
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return 0;
        return rate_of_speed(cfgetospeed(&t));
    }

private:
    void serve(short revents) {
        if (revents & POLLOUT) output_.flush(master_);
        if (revents & POLLIN) {
            uint8_t buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                events_.received(buffer, static_cast<size_t>(n));
                return;
            }
        }
        if (revents & (POLLHUP | POLLERR)) {
            client_ = false;
            output_.pending.clear();
            events_.disconnected("the client closed " + path_);
        }
    }

    int master_;
    std::string path_;
    LinkEvents events_;
    bool client_ = false;
    OutputQueue output_;
};

// ---- serial device -------------------------------------------------------

struct SpeedEntry { uint32_t rate; speed_t speed; };
const SpeedEntry SPEED_TABLE[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool speed_for(uint32_t rate, speed_t& speed) {
    for (const SpeedEntry& e : SPEED_TABLE)
        if (e.rate == rate) {
            speed = e.speed;
            return true;
        }
    return false;
}

// The bit rate of a termios speed; 0 for one outside the table.
uint32_t rate_of_speed(speed_t speed) {
    for (const SpeedEntry& e : SPEED_TABLE)
        if (e.speed == speed) return e.rate;
    return 0;
}

class TtyLink : public ModemLink {
public:
    TtyLink(int fd, std::string path, uint32_t rate, LinkEvents events)
        : fd_(fd), path_(std::move(path)), rate_(rate), events_(std::move(events)) {}
    ~TtyLink() override { ::close(fd_); }

    std::string describe() const override { return "serial device " + path_; }
    bool connected() const override { return !gone_; }
    bool gone() const override { return gone_; }

    void watches(std::vector<RealtimeLoop::Watch>& out) override {
        if (gone_) return;
        short events = POLLIN | (output_.pending.empty() ? 0 : POLLOUT);
        out.push_back({fd_, events, [this](short revents) { serve(revents); }});
    }

    void write_byte(uint8_t byte, uint32_t bit_rate) override {
        if (bit_rate != rate_) {
            // A UART sends at one rate at a time: finish what is queued first.
            set_nonblocking_off();
            output_.flush(fd_);
            ::tcdrain(fd_);
            set_rate(bit_rate);
            set_nonblocking(fd_);
        }
        if (!output_.write(fd_, &byte, 1)) events_.log("write to " + path_ + " failed: " + errno_text());
    }

    void set_listening_rate(uint32_t bit_rate) override {
        if (bit_rate == rate_ || !output_.pending.empty()) return;
        ::tcdrain(fd_);
        set_rate(bit_rate);
    }

    bool hang_up() override {
        // A serial line cannot be closed from this end: throw away what is
        // queued either way, and let the program play dead.
        ::tcflush(fd_, TCIOFLUSH);
        output_.pending.clear();
        return false;
    }

    bool set_rate(uint32_t rate) {
        speed_t speed{};
        if (!speed_for(rate, speed)) {
            events_.log(path_ + " cannot run at " + std::to_string(rate) + " bit/s; staying at " +
                        std::to_string(rate_));
            return false;
        }
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) return false;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
            events_.log("cannot set " + path_ + " to " + std::to_string(rate) + " bit/s: " + errno_text());
            return false;
        }
        rate_ = rate;
        return true;
    }

private:
    void set_nonblocking_off() { ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK); }

    void serve(short revents) {
        if (revents & POLLOUT) output_.flush(fd_);
        if (revents & POLLIN) {
            uint8_t buffer[4096];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) events_.received(buffer, static_cast<size_t>(n));
        }
        if (revents & (POLLHUP | POLLERR)) {
            // A USB adapter pulled out: nothing more will come.
            gone_ = true;
            events_.disconnected(path_ + " went away");
        }
    }

    int fd_;
    std::string path_;
    uint32_t rate_;
    LinkEvents events_;
    OutputQueue output_;
    bool gone_ = false;
};

}  // namespace

std::unique_ptr<ModemLink> modem_tcp_link(const std::string& address, uint16_t port, LinkEvents events,
                                          uint16_t& bound_port, std::string& error, uint64_t idle_limit) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot listen on " + address + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    std::string why = "no address";
    bool in_use = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = errno_text();
            continue;
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) break;
        in_use = in_use || errno == EADDRINUSE;
        why = errno_text();
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot listen on " + address + " port " + service + ": " + why;
        if (in_use) {
            error += "; another program (another vantor-modem?) listens there: stop it, or pick "
                     "another port (--port 0 takes a free one, --port-file says which)";
        }
        return nullptr;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    set_nonblocking(fd);
    return std::make_unique<TcpLink>(fd, address + ":" + std::to_string(bound_port), std::move(events),
                                     idle_limit);
}

std::unique_ptr<ModemLink> modem_pty_link(LinkEvents events, std::string& other_end, std::string& error) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = "cannot create a pseudo-terminal: " + errno_text();
        if (master >= 0) ::close(master);
        return nullptr;
    }
    char name[256];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        error = "cannot name the pseudo-terminal: " + errno_text();
        ::close(master);
        return nullptr;
    }
    // Raw 8N1 on the client's side, so a client that just opens it gets
    // bytes through unchanged.  The settings stay with the pair.  Its
    // speed starts at 0 (a pty hangs nothing up for it): a client that
    // sets its rate is then told apart from one that never does, whose
    // rate the modem has to assume (see line_rate).
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        make_raw(slave);
        termios t{};
        if (::tcgetattr(slave, &t) == 0) {
            ::cfsetispeed(&t, B0);
            ::cfsetospeed(&t, B0);
            ::tcsetattr(slave, TCSANOW, &t);
        }
        ::close(slave);
    }
    set_nonblocking(master);
    other_end = name;
    return std::make_unique<PtyLink>(master, name, std::move(events));
}

std::unique_ptr<ModemLink> modem_tty_link(const std::string& path, uint32_t bit_rate, LinkEvents events,
                                          std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + errno_text();
        return nullptr;
    }
    if (!::isatty(fd)) {
        error = path + " is not a terminal device";
        ::close(fd);
        return nullptr;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = "cannot read the settings of " + path + ": " + errno_text();
        ::close(fd);
        return nullptr;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS8;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t speed{};
    if (!speed_for(bit_rate, speed)) {
        error = path + ": no such bit rate as " + std::to_string(bit_rate);
        ::close(fd);
        return nullptr;
    }
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = "cannot set up " + path + ": " + errno_text();
        ::close(fd);
        return nullptr;
    }
    set_nonblocking(fd);
    return std::make_unique<TtyLink>(fd, path, bit_rate, std::move(events));
}

}  // namespace vantor::modem
