// The serial line from the wired UART to whatever is at its far end.
//
// Exactly one UART is wired (the machine settings choose which).  Its
// transmitter hands each byte to the attached endpoint when the byte's stop
// bit ends; the endpoint sends bytes back with line_send_to_pc at the
// moment their stop bit ends, pacing them on the clock itself.  Every byte
// carries the bit rate it was sent at, so a receiver set to another rate
// gets what such a receiver would read: a garbled byte and a framing error.
#ifndef VANTOR_HOST_LINE_H
#define VANTOR_HOST_LINE_H

#include <cstdint>

#include "devices/clock.h"

namespace vantor::pc {

struct Uart;

struct LineEndpoint {
    virtual ~LineEndpoint() = default;
    // The UART finished shifting out a byte at this bit rate (bit/s).
    virtual void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) = 0;
    // The UART's bit rate or frame changed, or DTR/RTS changed (real devices
    // follow them).  `lcr` is the line control register without DLAB.  Both
    // are also called once with the current state on attach.
    virtual void line_settings_changed(uint32_t bit_rate, uint8_t lcr) {
        (void)bit_rate;
        (void)lcr;
    }
    virtual void line_control_changed(bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
    }
    // Asked when the UART's byte has been shifted out, before it is handed
    // over: how much longer the byte must stay in the shift register
    // because the far end has not yet carried what it was given (0: it
    // leaves now).  Only a real line's far end ever asks for time.
    virtual Nanoseconds line_transmit_hold() { return 0; }
    // The program switched its XON/XOFF flow control on (an image streams:
    // XON and XOFF from the far end are flow control) or off (they are
    // data, such as identity bytes).  A real line may then let the kernel
    // or the adapter stop at XOFF itself.  Also called on attach.
    virtual void line_flow_control_changed(bool active) { (void)active; }
};

// Attaches an endpoint to the wired UART (nullptr: nothing attached, where
// bytes sent vanish and nothing ever arrives).  The caller keeps ownership;
// machine_reset detaches it.  Attaching raises CTS, DSR and DCD (a powered
// device on the cable); detaching drops them.
void line_attach(LineEndpoint* endpoint);
// The endpoint attached now (the "nothing attached" one when none is).
LineEndpoint* line_endpoint();

// The far end has gone for good (a TCP peer closed, a serial device hung
// up or failed).  From then on, until another endpoint is attached, the
// wired UART's transmitter takes no more bytes, as a port whose hardware
// flow control holds it: a byte written stays in THR and THRE does not come
// back.  So the program's own stall limit ends the run within its time-out
// instead of streaming the rest of an image into nothing.
void line_far_end_gone();
bool line_far_end_is_gone();
// True when `uart`'s transmitter is held by a gone far end.
bool line_holds_transmitter(const Uart& uart);

// From the host's side of the program: whether its flow control is on
// now.  Only a change reaches the endpoint.
void line_program_flow_control(bool active);
bool line_program_flow_control_active();

// A byte whose stop bit just ended, sent towards the PC at `bit_rate`
// (0: the link carries no rate).
void line_send_to_pc(uint8_t byte, uint32_t bit_rate);

// Line physics, for every receiver alike (the UART's and the modem's).
// Rates that differ by at most LINE_RATE_TOLERANCE_PERCENT, or a rate of 0
// on either side, receive the byte as sent.  Otherwise the receiver, timed
// from the start bit's falling edge, samples each of its eight data bits at
// its own bit centres in the 8N1 waveform the sender drew (line idle high
// after the stop bit), and reports a framing error.
constexpr uint32_t LINE_RATE_TOLERANCE_PERCENT = 3;
uint8_t line_garble(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate,
                    bool* framing_error);
// Time of a frame of `bits_per_frame` bits (10 for 8N1), rounded to the
// nearest nanosecond.
Nanoseconds line_frame_time(uint32_t bit_rate, unsigned bits_per_frame = 10);

// ---- the wiring, used by the machine and the UART model ----

// Chooses the UART the line is wired to (nullptr: none) and detaches any
// endpoint.
void line_wire(Uart* uart);
Uart* line_wired_uart();
// From the UART model: a byte left `uart`'s transmitter; its line settings
// or control lines changed.  Only the wired UART's reach the endpoint.
void line_byte_from_uart(const Uart& uart, uint8_t byte, uint32_t bit_rate, Nanoseconds ended_at);
// While an endpoint takes a byte from the PC: when its stop bit ended on
// the line.  On the wall clock an event may run a little late, so this is
// the byte's own time where clock_now() may be later.
Nanoseconds line_byte_ended_at();
// How much longer `uart`'s shifted-out byte must wait for the far end
// (0 for a UART that is not wired).
Nanoseconds line_transmit_hold_for_uart(const Uart& uart);
void line_uart_settings_changed(const Uart& uart);
void line_uart_control_changed(const Uart& uart);

}  // namespace vantor::pc

#endif
