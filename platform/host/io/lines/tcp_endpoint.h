// The modelled UART's line on a TCP connection: to vantor-modem, to a
// terminal server's serial port, or to an emulator's null-modem socket.
//
// A byte stream carries no bit rate and no control lines: every byte goes
// out as the UART finishes shifting it (Nagle's algorithm off, so no byte
// waits for company), and bytes from the peer reach the UART one frame time
// apart at whatever rate the UART is set to.
#ifndef VANTOR_HOST_TCP_ENDPOINT_H
#define VANTOR_HOST_TCP_ENDPOINT_H

#include <cstdint>
#include <memory>
#include <string>

#include "common/exit_codes.h"
#include "lines/stream_endpoint.h"

namespace vantor::pc {

// Exit codes of the host program when no connection can be made.
using common::TCP_CONNECTION_REFUSED_EXIT_CODE;
using common::TCP_HOST_NOT_FOUND_EXIT_CODE;
using common::TCP_NO_CONNECTION_EXIT_CODE;

// How long a connection attempt may take before the peer counts as not
// answering.
constexpr int TCP_CONNECT_TIMEOUT_MS = 10000;

class TcpEndpoint final : public StreamEndpoint {
public:
    // "HOST:PORT" ("[HOST]:PORT" for an IPv6 address).
    const std::string& address() const { return address_; }

private:
    friend std::unique_ptr<TcpEndpoint> tcp_endpoint_connect(const std::string& host,
                                                             uint16_t port,
                                                             LineOpenFailure& failure);
    TcpEndpoint(int fd, std::string address);
    ssize_t write_some(const uint8_t* bytes, size_t count) override;

    std::string address_;
};

// Connects to `host` (a name or an address) at `port`, trying each address
// the name has.  On failure returns nullptr with a message naming the
// address, what went wrong and what to do, and the exit code for it:
// refused, host not found, or no connection.
std::unique_ptr<TcpEndpoint> tcp_endpoint_connect(const std::string& host, uint16_t port,
                                                  LineOpenFailure& failure);

}  // namespace vantor::pc

#endif
