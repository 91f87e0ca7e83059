// A line endpoint over a byte-stream file descriptor: the common part of
// the serial-device and TCP endpoints.
//
// Towards the far end, each byte is written the moment the modelled UART
// finishes shifting it out, so the far end sees the UART's own pace.  A
// write that the descriptor cannot take at once waits in a backlog that is
// retried every millisecond; nothing is dropped unless the far end stops
// reading altogether and the backlog overflows (said once on stderr).
//
// Towards the PC, bytes read from the descriptor enter a receive queue and
// reach the UART's receive register one frame time apart at the UART's
// current settings, as they would arrive on a cable at that rate: a
// one-byte receive register fed a whole read() at once would overrun.  The
// queue is bounded; while it is full the descriptor is not watched, so the
// kernel's buffers hold the rest and the far end is slowed, not robbed.
//
// When the descriptor reports its end (EOF, EIO, hang-up, reset) the
// endpoint says so once on stderr, stops watching and closes it: from then
// on nothing arrives, and the wired UART's transmitter is held
// (line_far_end_gone), so the program's own time-outs end the run with
// their status within seconds.
#ifndef VANTOR_HOST_STREAM_ENDPOINT_H
#define VANTOR_HOST_STREAM_ENDPOINT_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>

#include "devices/clock.h"
#include "devices/line.h"

namespace vantor::pc {

// Why an endpoint could not be made, for the host program to report before
// anything is sent: the message (without the program's name) and the exit
// code that tells this failure from the others.
struct LineOpenFailure {
    int exit_code = 0;
    std::string message;
};

class StreamEndpoint : public LineEndpoint {
public:
    // Bytes read but not yet handed to the UART, at most.
    static constexpr size_t RECEIVE_QUEUE_LIMIT = 4096;
    // Bytes the descriptor would not take yet, at most.
    static constexpr size_t TRANSMIT_BACKLOG_LIMIT = 65536;

    StreamEndpoint(const StreamEndpoint&) = delete;
    StreamEndpoint& operator=(const StreamEndpoint&) = delete;
    ~StreamEndpoint() override;

    // LineEndpoint.
    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override;
    void line_settings_changed(uint32_t bit_rate, uint8_t lcr) override;

    // What the far end is, for messages: "serial device /dev/ttyUSB0".
    const std::string& description() const { return description_; }
    // The descriptor has reported its end; nothing more goes either way.
    bool link_lost() const { return fd_ < 0; }
    // The descriptor (-1 once the link is lost).
    int fd() const { return fd_; }
    // Time between two bytes handed to the UART, from the last settings.
    Nanoseconds receive_spacing() const { return receive_spacing_; }

    // Counters for tests and the user's log.
    uint64_t bytes_written() const { return bytes_written_; }
    uint64_t bytes_read() const { return bytes_read_; }
    uint64_t bytes_dropped() const { return bytes_dropped_; }

protected:
    // Takes ownership of `fd`, which must be non-blocking, and starts
    // watching it.
    StreamEndpoint(int fd, std::string description);

    // Writes what it can without blocking, like write(2).  Sockets override
    // it to keep a closed peer from raising SIGPIPE.
    virtual ssize_t write_some(const uint8_t* bytes, size_t count);
    // Runs once just before the descriptor is closed: from shut_down with
    // `link_alive` true, or after the link was lost with it false.
    virtual void before_close(bool link_alive) { (void)link_alive; }
    // Sends what waits in the backlog as far as the far end takes it without
    // blocking, then closes the descriptor.  A subclass that overrides
    // before_close calls this from its own destructor (the base's runs too
    // late to reach the override).  Safe to call twice.
    void shut_down();
    // Ends the link with `why` said once on stderr.
    void lose_link(const std::string& why);

private:
    void watch();
    void on_readable();
    void flush_backlog(bool may_retry);
    void arm_backlog_retry();
    void schedule_delivery();
    void deliver_next();
    void close_descriptor(bool link_alive);

    int fd_;
    std::string description_;
    bool watching_ = false;

    struct Arriving {
        uint8_t byte;
        Nanoseconds read_at;
    };
    std::deque<Arriving> receive_queue_;
    EventId delivery_event_ = NO_EVENT;
    Nanoseconds last_delivery_ = 0;
    bool delivered_any_ = false;
    Nanoseconds receive_spacing_;

    std::deque<uint8_t> backlog_;
    EventId backlog_retry_ = NO_EVENT;
    bool overflow_reported_ = false;

    uint64_t bytes_written_ = 0;
    uint64_t bytes_read_ = 0;
    uint64_t bytes_dropped_ = 0;
};

// Time of one frame of the given line control register (word length,
// parity, stop bits; DLAB ignored) at `bit_rate`.  0 for a rate of 0.
Nanoseconds stream_frame_time(uint32_t bit_rate, uint8_t lcr);

}  // namespace vantor::pc

#endif
