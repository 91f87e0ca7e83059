// The far ends vantor-modem can serve on: a TCP listener (one connection
// at a time, each a session), a pseudo-terminal pair whose other end it
// names, or a real serial device.  None of them carries a bit rate with
// the bytes; a serial device at least follows the rate the modem is at.
#ifndef VANTOR_MODEM_MODEM_LINKS_H
#define VANTOR_MODEM_MODEM_LINKS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "realtime_loop.h"

namespace vantor::modem {

// What a link tells the program.
struct LinkEvents {
    std::function<void(const std::string& peer)> connected;
    std::function<void(const uint8_t* bytes, size_t count)> received;
    std::function<void(const std::string& why)> disconnected;
    std::function<void(const std::string& line)> log;
    // The modem is in the middle of an exchange (erasing, streaming, ...):
    // a client that says nothing then is waiting for it, not idle.
    std::function<bool()> busy;
    // How many bytes the program takes now (none: no limit).  A TCP link
    // reads no more than that, so a client that sends faster than the line
    // could carry is held back by TCP itself instead of being queued.
    std::function<size_t()> room;
};

class ModemLink {
public:
    virtual ~ModemLink() = default;
    virtual std::string describe() const = 0;
    virtual void watches(std::vector<RealtimeLoop::Watch>& out) = 0;
    // How long the loop may sleep without looking at the link again.
    virtual int longest_wait_ms() const { return 250; }
    virtual bool connected() const = 0;
    // Nothing more can ever come (a serial device that went away).
    virtual bool gone() const { return false; }
    // A byte the modem sent, at `bit_rate` (a serial device switches to it).
    virtual void write_byte(uint8_t byte, uint32_t bit_rate) = 0;
    // The rate the modem listens at (a serial device follows it).
    virtual void set_listening_rate(uint32_t bit_rate) { (void)bit_rate; }
    // The modem hangs up.  True when the link could really close the
    // connection (TCP); otherwise the program plays dead instead.
    virtual bool hang_up() = 0;
    // The bit rate the link's own settings show now (a pseudo-terminal's,
    // as its client sets them); 0 when it has none (TCP).
    virtual uint32_t line_rate() const { return 0; }
};

// Listens on address:port (port 0: the system picks one; see port()).  A
// client that sends nothing for `idle_limit` ns while the modem is not busy
// is closed (0: never); a
// second client while one is served is told the modem is busy
// (MODEM_BUSY_NOTICE) and closed.
constexpr const char* MODEM_BUSY_NOTICE =
    "vantor-modem: busy with another session; try again later\r\n";
std::unique_ptr<ModemLink> modem_tcp_link(const std::string& address, uint16_t port, LinkEvents events,
                                          uint16_t& bound_port, std::string& error,
                                          uint64_t idle_limit = 0);
// Creates a pseudo-terminal pair; `other_end` is the path a client opens.
std::unique_ptr<ModemLink> modem_pty_link(LinkEvents events, std::string& other_end, std::string& error);
// Opens a serial device in raw 8N1 at `bit_rate`.
std::unique_ptr<ModemLink> modem_tty_link(const std::string& path, uint32_t bit_rate, LinkEvents events,
                                          std::string& error);

}  // namespace vantor::modem

#endif
