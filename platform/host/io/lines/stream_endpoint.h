// A line endpoint over a byte-stream file descriptor: the common part of
// the serial-device and TCP endpoints.
//
// Towards the far end, the bytes the modelled UART finishes shifting out
// are gathered and written together when the clock is about to sleep (one
// write for the bytes of a wake-up, not one per byte); on an idle wire the
// first write waits until START_HOLD has passed, so the wire does not run
// dry mid-stream when a wake-up comes a little late.  The model never
// runs far ahead of the wire: the bytes in flight, the larger of what the
// kernel still holds (TIOCOUTQ on a tty, SIOCOUTQ on a TCP socket) and
// what a wire at the line rate would still be carrying of what was
// written, plus what is gathered and not yet written, stay below
// IN_FLIGHT_LIMIT.  When they would not, the UART's byte waits in its
// shift register until the far end has taken enough, as on a line that
// runs slower, so an XOFF that reaches the program at once stops the
// stream almost as quickly as on a PC.  A far end that takes nothing (its reader stopped)
// holds the UART's transmitter the same way: nothing is dropped.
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
#include <vector>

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
    // Bytes in flight towards the far end, at most (see above): 16 ms at
    // 115200 bit/s, a wake-up's batch (138 bytes in 12 ms) and 4 ms for a
    // host that wakes late, against the 12 a PC's UART and FIFO can hold.
    // An XOFF that reaches the program at once stops the stream within
    // this many more bytes and what the program's UART holds; one that
    // comes through an adapter's receive latency comes that much later, so
    // a serial device lets the kernel or the chip stop at XOFF itself.
    static constexpr size_t IN_FLIGHT_LIMIT = 184;
    // The first write after the wire has gone idle waits until its oldest
    // byte is this old: a wake-up's batch and 3 ms more.  The wire then
    // carries 3 ms beyond what the next batch brings, so a host that wakes
    // up to 3 ms late does not leave it idle in the middle of a stream (on
    // a PC it never is); the stream starts that much later instead.  172
    // bytes at 115200 bit/s, under IN_FLIGHT_LIMIT.
    static constexpr Nanoseconds START_HOLD = CLOCK_REAL_WAKE_BATCH + 3 * NANOSECONDS_PER_MILLISECOND;

    StreamEndpoint(const StreamEndpoint&) = delete;
    StreamEndpoint& operator=(const StreamEndpoint&) = delete;
    ~StreamEndpoint() override;

    // LineEndpoint.
    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override;
    void line_settings_changed(uint32_t bit_rate, uint8_t lcr) override;
    Nanoseconds line_transmit_hold() override;

    // What the far end is, for messages: "serial device /dev/ttyUSB0".
    const std::string& description() const { return description_; }
    // The descriptor has reported its end; nothing more goes either way.
    bool link_lost() const { return fd_ < 0; }
    // The last line the far end sent, when it was text ("vantor-modem:
    // busy with another session; try again later"), else "".
    std::string last_words() const;
    // The descriptor (-1 once the link is lost).
    int fd() const { return fd_; }
    // Time between two bytes handed to the UART, from the last settings.
    Nanoseconds receive_spacing() const { return receive_spacing_; }

    // Bytes in flight now (see above).
    size_t bytes_in_flight() const;

    // Counters for tests and benchmarks.
    uint64_t bytes_written() const { return bytes_written_; }
    uint64_t bytes_read() const { return bytes_read_; }
    // The most bytes in flight just after a write.
    size_t most_in_flight() const { return most_in_flight_; }
    // Times the UART's byte was held because the far end had not taken
    // enough.
    uint64_t transmit_holds() const { return transmit_holds_; }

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
    // Writes the gathered bytes as far as the far end takes them without
    // blocking; says whether any left (and the kernel was asked afresh).
    bool flush_transmitted();
    // Sends what is gathered as far as the far end takes it without
    // blocking, then closes the descriptor.  A subclass that overrides
    // before_close calls this from its own destructor (the base's runs too
    // late to reach the override).  Safe to call twice.
    void shut_down();
    // Ends the link with `why` said once on stderr.
    void lose_link(const std::string& why);
    // When a wire at the line rate has carried what was written (the
    // model's clock; in the past when it has).
    Nanoseconds wire_free_at() const { return wire_free_at_; }
    // Frame time of the UART's current settings.
    Nanoseconds transmit_frame() const { return transmit_frame_; }

private:
    void watch();
    void on_readable();
    void note_kernel_held();
    void on_clock_wait();
    bool wire_idle();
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

    // Towards the far end: the bytes gathered since the last write, the
    // frame time of the UART's settings, when a wire at that rate would
    // have carried what was written, and what the kernel said it held.
    std::vector<uint8_t> gathered_;
    Nanoseconds gathered_since_ = 0;    // when the oldest gathered byte came
    EventId start_wake_ = NO_EVENT;     // wakes the host when a start hold ends
    Nanoseconds transmit_frame_;
    Nanoseconds wire_free_at_ = 0;
    size_t kernel_held_ = 0;
    bool kernel_counts_output_ = true;  // not on a pty (see note_kernel_held)
    ClockWaitHookId wait_hook_ = 0;

    // The last bytes read, for last_words.
    static constexpr size_t LAST_READ_KEPT = 160;
    std::string last_read_;

    uint64_t bytes_written_ = 0;
    uint64_t bytes_read_ = 0;
    size_t most_in_flight_ = 0;
    uint64_t transmit_holds_ = 0;
};

// Time of one frame of the given line control register (word length,
// parity, stop bits; DLAB ignored) at `bit_rate`.  0 for a rate of 0.
Nanoseconds stream_frame_time(uint32_t bit_rate, uint8_t lcr);

}  // namespace vantor::pc

#endif
