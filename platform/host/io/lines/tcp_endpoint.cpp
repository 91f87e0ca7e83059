#include "lines/tcp_endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantor::pc {

namespace {

std::string format_address(const std::string& host, uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// One attempt on one address; the socket (non-blocking, connected) or -1
// with errno set.
int connect_one(const addrinfo& a, int timeout_ms) {
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return -1;
    if (connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    int error = ETIMEDOUT;
    if (ready > 0) {
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    } else if (ready < 0) {
        error = errno;
    }
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

LineOpenFailure connect_failure(const std::string& address, int error) {
    LineOpenFailure f;
    const std::string start = "cannot connect to " + address + ": ";
    const std::string check = "check the host and port in VANTOR_LINE=tcp:HOST:PORT";
    switch (error) {
    case ECONNREFUSED:
        f.exit_code = TCP_CONNECTION_REFUSED_EXIT_CODE;
        f.message = start +
                    "the connection was refused, nothing listens there; start the peer "
                    "(vantor-modem, the terminal server's port) first, or " + check;
        return f;
    case ETIMEDOUT:
        f.exit_code = TCP_NO_CONNECTION_EXIT_CODE;
        f.message = start + "no answer within " + std::to_string(TCP_CONNECT_TIMEOUT_MS / 1000) +
                    " seconds; check that the peer is up and reachable, or " + check;
        return f;
    default:
        f.exit_code = TCP_NO_CONNECTION_EXIT_CODE;
        f.message = start + std::strerror(error) +
                    "; check that the peer is up and reachable, or " + check;
        return f;
    }
}

}  // namespace

std::unique_ptr<TcpEndpoint> tcp_endpoint_connect(const std::string& host, uint16_t port,
                                                  LineOpenFailure& failure) {
    const std::string address = format_address(host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
        failure.exit_code = TCP_HOST_NOT_FOUND_EXIT_CODE;
        const char* why = lookup == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(lookup);
        failure.message = "cannot connect to " + address + ": the host '" + host +
                          "' is not known (" + why +
                          "); check the host name in VANTOR_LINE=tcp:HOST:PORT";
        return nullptr;
    }

    // A refusal from one address is worth more than a time-out from another:
    // it says the host is there.  Report the most telling error.
    int fd = -1;
    int error = ETIMEDOUT;
    bool refused = false;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = connect_one(*a, TCP_CONNECT_TIMEOUT_MS);
        if (fd < 0) {
            if (errno == ECONNREFUSED) refused = true;
            error = errno;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        failure = connect_failure(address, refused ? ECONNREFUSED : error);
        return nullptr;
    }

    // Each byte leaves as it is shifted; a byte held back to fill a segment
    // would arrive late for the protocol's timing.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::unique_ptr<TcpEndpoint>(new TcpEndpoint(fd, address));
}

TcpEndpoint::TcpEndpoint(int fd, std::string address)
    : StreamEndpoint(fd, "TCP peer " + address), address_(std::move(address)) {}

ssize_t TcpEndpoint::write_some(const uint8_t* bytes, size_t count) {
    // A peer that has gone must show as an error, not as SIGPIPE.
    return ::send(fd(), bytes, count, MSG_NOSIGNAL);
}

}  // namespace vantor::pc
