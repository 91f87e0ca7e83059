// The interrupt-driven serial link: a receive ring that uart_interrupt fills
// and the foreground drains, a transmit ring that the foreground fills and
// uart_interrupt drains, and the XON/XOFF pause the modem can put on our
// sending.
//
// The foreground and the handler share every field here without locks.
// That is safe because each ring has exactly one producer and one consumer,
// every position and flag is read and written whole (one 16-bit or 8-bit
// access, all volatile so each access really reaches memory), and a
// producer stores a byte in its slot before it publishes it by advancing the
// write position.  tx_busy hands tx_read_pos back and forth between tx_kick
// and the handler: tx_kick moves it only while no THR-empty event is
// outstanding.
#ifndef VANTOR_SERIAL_SERIAL_LINK_H
#define VANTOR_SERIAL_SERIAL_LINK_H

#include <stdint.h>

#include "base/link_settings.h"
#include "serial/hw.h"
#include "serial/uart_registers.h"

constexpr uint16_t RX_RING_SIZE = 2048;
constexpr uint16_t TX_RING_SIZE = 8192;
// tx_distance below this means more than 10 bytes wait to be sent.
constexpr uint16_t TX_CROWDED_DISTANCE = TX_RING_SIZE - 10;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// Both ring sizes are powers of two, so "advance and wrap from the last slot
// to slot 0" is an increment and a mask.
static_assert((RX_RING_SIZE & (RX_RING_SIZE - 1)) == 0, "ring sizes are powers of two");
static_assert((TX_RING_SIZE & (TX_RING_SIZE - 1)) == 0, "ring sizes are powers of two");

struct SerialLink {
    // Bytes received from the modem.  A ring of N slots holds at most N - 1
    // bytes: equal positions mean empty.
    volatile uint8_t rx_ring[RX_RING_SIZE];
    volatile uint16_t rx_write_pos;  // next slot uart_interrupt fills
    volatile uint16_t rx_read_pos;   // next slot the foreground takes

    // Bytes waiting to be sent.
    volatile uint8_t tx_ring[TX_RING_SIZE];
    volatile uint16_t tx_write_pos;  // next slot the foreground fills
    volatile uint16_t tx_read_pos;   // next slot that goes to THR

    // 1 from the moment a byte is written to THR until a THR-empty event
    // finds nothing it may send.
    volatile uint8_t tx_busy;
    // 1 after XOFF from the modem, 0 again after XON.
    volatile uint8_t xoff_received;
    // Set by the image streaming: while 1, XON and XOFF from the modem are
    // flow control and never reach the receive ring.
    volatile uint8_t flow_control_active;

    // Bytes that arrived while the receive ring was full and were dropped
    // (the ring is never overwritten).  Saturates at 0xFFFF.
    volatile uint16_t rx_overflow_count;

    // tx_watch's memory: 1 when the last tick found the transmitter
    // stalled, with tx_read_pos then; and how often it has restarted it.
    volatile uint8_t tx_stall_seen;
    volatile uint16_t tx_stall_read_pos;
    volatile uint16_t tx_restarts;
};

// uart_interrupt serves at most this many IIR conditions in one run.
constexpr uint16_t UART_INTERRUPT_PASS_LIMIT = 512;

// The one link of the run.  All zero at program start; nothing resets it
// later, so rings and flags survive serial_remove / serial_install.
extern struct SerialLink serial_link;

// The ring operations below run for every byte an image sender streams,
// so they are inline here rather than calls.
constexpr uint16_t TX_RING_MASK = TX_RING_SIZE - 1;
constexpr uint16_t RX_RING_MASK = RX_RING_SIZE - 1;

// (tx_read_pos - tx_write_pos) mod TX_RING_SIZE: 0 for an empty ring,
// otherwise TX_RING_SIZE - n with n bytes waiting.
inline uint16_t tx_distance(void) {
    return (uint16_t)((serial_link.tx_read_pos - serial_link.tx_write_pos) & TX_RING_MASK);
}

// Stores a byte in the transmit ring.  Returns true ("crowded") when more
// than 10 bytes now wait.  Does not check for a full ring: callers keep at
// most 11 bytes waiting.
inline bool tx_enqueue(uint8_t byte) {
    uint16_t write_pos = serial_link.tx_write_pos;
    serial_link.tx_ring[write_pos] = byte;
    write_pos = (uint16_t)((write_pos + 1) & TX_RING_MASK);
    serial_link.tx_write_pos = write_pos;
    // tx_distance, from the position just stored: only the foreground
    // moves it.
    return (uint16_t)((serial_link.tx_read_pos - write_pos) & TX_RING_MASK) < TX_CROWDED_DISTANCE;
}

// Takes the oldest received byte.  Returns false, leaving `byte` alone,
// when the receive ring is empty.
inline bool rx_dequeue(uint8_t &byte) {
    uint16_t read_pos = serial_link.rx_read_pos;
    if (read_pos == serial_link.rx_write_pos) return false;
    byte = serial_link.rx_ring[read_pos];
    serial_link.rx_read_pos = (uint16_t)((read_pos + 1) & RX_RING_MASK);
    return true;
}

// Hands the byte at tx_read_pos to the UART.  Called only by whoever owns
// tx_read_pos at that moment: tx_kick while tx_busy is 0, the handler in
// answer to a THR-empty event, tx_watch when that event was lost.  tx_busy
// is set before the THR write so that the THR-empty event this write
// causes finds it set.
inline void tx_send_next(uint16_t read_pos) {
    serial_link.tx_busy = 1;
    uint8_t byte = serial_link.tx_ring[read_pos];
    serial_link.tx_read_pos = (uint16_t)((read_pos + 1) & TX_RING_MASK);
    hw_out((uint16_t)(link_settings.base_address + UART_THR), byte);
}

// Starts the transmitter if it is idle, not paused by XOFF and bytes wait.
inline void tx_kick(void) {
    // Both flags read, then one test: this runs for every byte queued.
    if ((serial_link.tx_busy | serial_link.xoff_received) != 0) return;
    uint16_t read_pos = serial_link.tx_read_pos;
    if (read_pos == serial_link.tx_write_pos) return;
    tx_send_next(read_pos);
}

// Called on every timer tick, with interrupts off.  Some UARTs lose a
// THR-empty interrupt (a clone, or one whose IIR read clears THRE while it
// reports received data); then tx_busy stays 1 and nothing would send
// again.  When bytes wait, no XOFF is in force, tx_busy is set and LSR
// shows THR and the shift register empty on two ticks in a row with no
// byte sent in between (far longer than a character at any rate), the
// next byte is written to THR, which restarts the THR-empty interrupts.
void tx_watch(void);


// Queues the low 8 bits of `value` and kicks the transmitter.  Returns -1
// when queued, 0 when refused because 10 bytes already wait.
int16_t serial_put_byte(int16_t value);

// Returns -1 with the oldest received byte in `byte`, or 0 with `byte`
// untouched when nothing has been received.
int16_t serial_get_byte(uint8_t &byte);

#endif
