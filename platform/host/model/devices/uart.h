// The PC's serial ports: 8250-family UARTs (a 16550 used with its FIFOs
// off, which is a 16450).
//
// Each UART is a struct of its registers.  Eight ports from its base:
//   +0 RBR (read) / THR (write); DLL while LCR bit 7 (DLAB) is set
//   +1 IER; DLM while DLAB is set
//   +2 IIR (read) / FCR (write)
//   +3 LCR   +4 MCR   +5 LSR   +6 MSR   +7 SCR
//
// Interrupt identification, highest priority first: line status (IER bit 2,
// an error latched in LSR; cleared by reading LSR), received data (IER bit 0
// and LSR DR; cleared by reading RBR), transmitter holding register empty
// (IER bit 1; raised when THR empties and when IER bit 1 goes from 0 to 1
// with THR empty, cleared by reading IIR while IIR shows it or by writing
// THR), modem status (IER bit 3 and an MSR delta bit; cleared by reading
// MSR).  The UART's interrupt output reaches its IRQ line only through OUT2
// (MCR bit 3), as on PC serial adapters; in loopback mode (MCR bit 4) the
// output pins are inactive, so the IRQ line stays low.
//
// Transmitter: a holding register (THR) in front of a shift register.  A
// byte written while the shift register is idle moves into it one bit time
// later; a byte written while it shifts moves in when the last stop bit
// ends.  THRE (LSR bit 5, and the THRE interrupt) is set when THR moves
// into the shift register, TEMT (bit 6) only when both are empty.  The
// byte reaches the line when its frame (start bit, data bits, parity bit,
// stop bits) has been shifted out at 115200 * clock multiplier / divisor
// bit/s, divisor 0 counting as 65536.
// Receiver: one holding register; a byte whose stop bit ends while the last
// one is still unread replaces it and sets OE in LSR (cleared by reading
// LSR).  FCR writes are accepted and ignored, so
// IIR bits 6 and 7 read 0.
#ifndef VANTOR_HOST_UART_H
#define VANTOR_HOST_UART_H

#include <cstdint>

#include "devices/clock.h"

namespace vantor::pc {

// The standard COM ports of a PC.
struct ComPort {
    uint16_t base;
    uint8_t irq;
};
constexpr ComPort COM_PORTS[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};
constexpr uint32_t UART_BASE_BIT_RATE = 115200;  // 1.8432 MHz / 16

struct Uart {
    uint16_t base;
    uint8_t irq;
    uint32_t clock_multiplier;  // 1 on a standard port; up to 8 on fast ones

    // Registers as the program sees them.
    uint8_t rbr;
    uint8_t thr;
    uint8_t ier;  // bits 0..3
    uint8_t fcr;  // last value written (ignored)
    uint8_t lcr;
    uint8_t mcr;  // bits 0..4
    uint8_t lsr_errors;  // OE, PE, FE, BI as latched (bits 1..4)
    bool data_ready;     // LSR DR
    uint8_t msr_deltas;  // DCTS, DDSR, TERI, DDCD (bits 0..3)
    uint8_t scr;
    uint8_t dll;
    uint8_t dlm;

    // Transmitter.
    bool thr_full;
    bool shifting;
    uint8_t shift_byte;
    uint32_t shift_rate;
    Nanoseconds shift_ends_at;  // the stop bit's end of the byte shifting
    EventId shift_done;
    EventId transfer_due;  // THR into the idle shift register
    bool thre_pending;  // the THRE interrupt indication

    // Modem-status inputs from the line: CTS, DSR, RI, DCD as MSR bits 4..7.
    uint8_t modem_inputs;

    bool irq_level;  // what this UART drives onto its IRQ line

    // Faults, off on a good 16550.  iir_read_clears_thre: every IIR read
    // clears a pending THRE interrupt, also one that reads received data
    // (a THRE lost when both were pending), as some emulated and clone
    // UARTs do.  iir_stuck: the chip is no UART at all, or one whose IIR
    // cannot be cleared; IIR always reads this value (bit 0 clear: an
    // interrupt for ever) and the IRQ line stays high while OUT2 is on.
    bool iir_read_clears_thre;
    bool iir_is_stuck;
    uint8_t iir_stuck;

    // Counters for tests and benchmarks.
    uint64_t bytes_sent;
    uint64_t bytes_received;
    uint64_t overruns;
};

// Builds a UART at `base` (claiming its eight ports) in its power-on state:
// every register 0 except LSR (THRE and TEMT set).
Uart* uart_add(uint16_t base, uint8_t irq, uint32_t clock_multiplier);
// Removes every UART (their ports are released by ports_reset).
void uart_remove_all();

// The UART whose register 0 is at `base`, or nullptr.
Uart* uart_at(uint16_t base);

// 1 to 65536.
uint32_t uart_divisor(const Uart& uart);
// 115200 * clock multiplier / divisor, rounded down.
uint32_t uart_bit_rate(const Uart& uart);
// One bit at the UART's bit rate (16 cycles of its 16x clock): how long
// an idle transmitter holds a byte in THR before it moves it on.
Nanoseconds uart_bit_time(const Uart& uart);
// Start + data + parity + stop bits (1.5 stop bits counted as such) at the
// UART's bit rate.
Nanoseconds uart_frame_time(const Uart& uart);

// A byte whose stop bit has just ended on the UART's receive line, sent at
// `bit_rate` (0: the link carries no rate, so it is taken as sent at the
// UART's own rate).  A byte sent at another rate arrives garbled with FE.
void uart_receive_from_line(Uart& uart, uint8_t byte, uint32_t bit_rate);

// The line no longer holds the transmitter (line_holds_transmitter): a byte
// waiting in THR moves on into the shift register.
void uart_transmitter_released(Uart& uart);

// Levels of the modem-status inputs; changes set the MSR delta bits (RI
// only on its trailing edge, as the 8250 does).
void uart_set_modem_inputs(Uart& uart, bool cts, bool dsr, bool ri, bool dcd);

// Register values as a read would return them, without a read's side
// effects.
uint8_t uart_peek_iir(const Uart& uart);
uint8_t uart_peek_lsr(const Uart& uart);
uint8_t uart_peek_msr(const Uart& uart);
// The UART's interrupt output before the OUT2 gate.
bool uart_interrupt_output(const Uart& uart);

}  // namespace vantor::pc

#endif
