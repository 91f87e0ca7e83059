// The 8250-family UART.  Every register access goes through uart_read or
// uart_write; each change ends in update_irq, the one place that works out
// the interrupt output and drives the IRQ line.
#include "devices/uart.h"

#include <memory>
#include <vector>

#include "devices/line.h"
#include "devices/pic.h"
#include "devices/ports.h"

namespace vantor::pc {

namespace {

// Register offsets from the base.
constexpr uint16_t UART_RBR = 0;  // read, DLAB 0
constexpr uint16_t UART_THR = 0;  // write, DLAB 0
constexpr uint16_t UART_DLL = 0;  // DLAB 1
constexpr uint16_t UART_IER = 1;  // DLAB 0
constexpr uint16_t UART_DLM = 1;  // DLAB 1
constexpr uint16_t UART_IIR = 2;  // read
constexpr uint16_t UART_FCR = 2;  // write
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint16_t UART_LSR = 5;
constexpr uint16_t UART_MSR = 6;
constexpr uint16_t UART_SCR = 7;
constexpr uint16_t UART_PORT_COUNT = 8;

constexpr uint8_t UART_IER_RDI = 0x01;   // received data available
constexpr uint8_t UART_IER_THRI = 0x02;  // transmitter holding register empty
constexpr uint8_t UART_IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t UART_IER_MSI = 0x08;   // modem status
constexpr uint8_t UART_IER_MASK = 0x0F;

constexpr uint8_t UART_IIR_NO_INT = 0x01;
constexpr uint8_t UART_IIR_MSI = 0x00;
constexpr uint8_t UART_IIR_THRI = 0x02;
constexpr uint8_t UART_IIR_RDI = 0x04;
constexpr uint8_t UART_IIR_RLSI = 0x06;

constexpr uint8_t UART_LCR_WLEN = 0x03;    // data bits - 5
constexpr uint8_t UART_LCR_STOP = 0x04;    // 2 stop bits (1.5 with 5 data bits)
constexpr uint8_t UART_LCR_PARITY = 0x08;
constexpr uint8_t UART_LCR_DLAB = 0x80;
// What goes on the line: word length, stop bits, parity and break.
constexpr uint8_t UART_LCR_LINE_BITS = static_cast<uint8_t>(~UART_LCR_DLAB);

constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT1 = 0x04;
constexpr uint8_t UART_MCR_OUT2 = 0x08;
constexpr uint8_t UART_MCR_LOOP = 0x10;
constexpr uint8_t UART_MCR_MASK = 0x1F;

constexpr uint8_t UART_LSR_DR = 0x01;
constexpr uint8_t UART_LSR_OE = 0x02;
constexpr uint8_t UART_LSR_FE = 0x08;
constexpr uint8_t UART_LSR_THRE = 0x20;
constexpr uint8_t UART_LSR_TEMT = 0x40;

constexpr uint8_t UART_MSR_DCTS = 0x01;
constexpr uint8_t UART_MSR_DDSR = 0x02;
constexpr uint8_t UART_MSR_TERI = 0x04;
constexpr uint8_t UART_MSR_DDCD = 0x08;
constexpr uint8_t UART_MSR_CTS = 0x10;
constexpr uint8_t UART_MSR_DSR = 0x20;
constexpr uint8_t UART_MSR_RI = 0x40;
constexpr uint8_t UART_MSR_DCD = 0x80;

std::vector<std::unique_ptr<Uart>> uarts;

bool loopback(const Uart& uart) { return uart.mcr & UART_MCR_LOOP; }
bool dlab(const Uart& uart) { return uart.lcr & UART_LCR_DLAB; }

unsigned data_bits(const Uart& uart) { return 5u + (uart.lcr & UART_LCR_WLEN); }
uint8_t data_mask(const Uart& uart) { return static_cast<uint8_t>((1u << data_bits(uart)) - 1); }

// The IRQ line is shared by every UART on it (COM1 and COM3 both use
// IRQ 4): it is high while any of them drives it.
void update_irq(Uart& uart) {
    uart.irq_level = uart_interrupt_output(uart) && (uart.mcr & UART_MCR_OUT2) && !loopback(uart);
    bool line_high = false;
    for (const auto& other : uarts) {
        if (other->irq == uart.irq && other->irq_level) line_high = true;
    }
    pic_set_irq_line(uart.irq, line_high);
}

// CTS, DSR, RI, DCD as the receiver sees them: the line's inputs, or in
// loopback mode the UART's own RTS, DTR, OUT1 and OUT2.
uint8_t msr_status(const Uart& uart) {
    if (!loopback(uart)) return uart.modem_inputs;
    uint8_t status = 0;
    if (uart.mcr & UART_MCR_RTS) status |= UART_MSR_CTS;
    if (uart.mcr & UART_MCR_DTR) status |= UART_MSR_DSR;
    if (uart.mcr & UART_MCR_OUT1) status |= UART_MSR_RI;
    if (uart.mcr & UART_MCR_OUT2) status |= UART_MSR_DCD;
    return status;
}

void note_msr_change(Uart& uart, uint8_t before) {
    const uint8_t after = msr_status(uart);
    const uint8_t changed = before ^ after;
    if (changed & UART_MSR_CTS) uart.msr_deltas |= UART_MSR_DCTS;
    if (changed & UART_MSR_DSR) uart.msr_deltas |= UART_MSR_DDSR;
    if ((before & UART_MSR_RI) && !(after & UART_MSR_RI)) uart.msr_deltas |= UART_MSR_TERI;
    if (changed & UART_MSR_DCD) uart.msr_deltas |= UART_MSR_DDCD;
}

void receive_byte(Uart& uart, uint8_t byte, uint32_t sent_rate) {
    bool framing_error = false;
    const uint8_t value = line_garble(byte, sent_rate, uart_bit_rate(uart), &framing_error);
    if (uart.data_ready) {
        uart.lsr_errors |= UART_LSR_OE;
        ++uart.overruns;
    }
    if (framing_error) uart.lsr_errors |= UART_LSR_FE;
    uart.rbr = value & data_mask(uart);
    uart.data_ready = true;
    ++uart.bytes_received;
    update_irq(uart);
}

void shift_finished(Uart& uart);

// A gone far end holds the transmitter (line.h); loopback does not use the
// line.
bool transmitter_held(const Uart& uart) { return !loopback(uart) && line_holds_transmitter(uart); }

// THR to the shift register at time `start`: THR is empty again, which
// raises THRE.  Back-to-back bytes start where the last one ended, so the
// line keeps its pace even when a real-time clock runs the event late.
void start_shift(Uart& uart, Nanoseconds start) {
    uart.shift_byte = uart.thr & data_mask(uart);
    uart.shift_rate = uart_bit_rate(uart);
    uart.thr_full = false;
    uart.shifting = true;
    uart.thre_pending = true;
    Uart* target = &uart;
    uart.shift_ends_at = start + uart_frame_time(uart);
    uart.shift_done = clock_schedule(uart.shift_ends_at, [target] { shift_finished(*target); });
}

// Real lines: a far end that has not yet carried what it was given keeps
// the byte in the shift register a while longer, so the model's line time
// never runs ahead of the wire.  Says whether it did.
bool held_for_the_wire(Uart& uart) {
    if (loopback(uart)) return false;
    const Nanoseconds hold = line_transmit_hold_for_uart(uart);
    if (hold == 0) return false;
    Uart* target = &uart;
    uart.shift_ends_at = clock_now() + hold;
    uart.shift_done = clock_schedule(uart.shift_ends_at, [target] { shift_finished(*target); });
    return true;
}

// The stop bit of the byte in the shift register has ended.
void shift_finished(Uart& uart) {
    if (held_for_the_wire(uart)) return;
    const uint8_t byte = uart.shift_byte;
    const uint32_t rate = uart.shift_rate;
    const Nanoseconds ended_at = uart.shift_ends_at;
    uart.shifting = false;
    uart.shift_done = NO_EVENT;
    ++uart.bytes_sent;
    if (uart.thr_full && !transmitter_held(uart)) start_shift(uart, uart.shift_ends_at);
    update_irq(uart);
    if (loopback(uart)) {
        receive_byte(uart, byte, rate);
    } else {
        line_byte_from_uart(uart, byte, rate, ended_at);
    }
}

// An idle transmitter takes a byte from THR into the shift register one
// bit time after the write (the data sheet's 16 to 24 BAUDOUT cycles from
// the write to the THRE interrupt); until then THRE and TEMT read 0 and a
// second write replaces the byte in THR.
void schedule_transfer(Uart& uart) {
    Uart* target = &uart;
    const Nanoseconds at = clock_now() + uart_bit_time(uart);
    uart.transfer_due = clock_schedule(at, [target, at] {
        target->transfer_due = NO_EVENT;
        // A transmitter held meanwhile starts when the hold is lifted.
        if (!target->thr_full || target->shifting || transmitter_held(*target)) return;
        start_shift(*target, at);
        update_irq(*target);
    });
}

void write_thr(Uart& uart, uint8_t value) {
    uart.thr = value;
    uart.thr_full = true;
    uart.thre_pending = false;
    // The write drops the THRE interrupt; the byte's move into the shift
    // register raises it again, which the 8259 sees as a new edge.
    update_irq(uart);
    if (!uart.shifting && !transmitter_held(uart) && uart.transfer_due == NO_EVENT) {
        schedule_transfer(uart);
    }
}

void write_ier(Uart& uart, uint8_t value) {
    const uint8_t before = uart.ier;
    uart.ier = value & UART_IER_MASK;
    // Enabling the THRE interrupt while THR is empty raises it at once.
    if (!(before & UART_IER_THRI) && (uart.ier & UART_IER_THRI) && !uart.thr_full) {
        uart.thre_pending = true;
    }
    update_irq(uart);
}

void write_divisor(Uart& uart, uint16_t offset, uint8_t value) {
    const uint32_t before = uart_divisor(uart);
    if (offset == UART_DLL) uart.dll = value;
    if (offset == UART_DLM) uart.dlm = value;
    if (uart_divisor(uart) != before) line_uart_settings_changed(uart);
}

void write_lcr(Uart& uart, uint8_t value) {
    const uint8_t before = uart.lcr;
    uart.lcr = value;
    if ((before ^ value) & UART_LCR_LINE_BITS) line_uart_settings_changed(uart);
}

void write_mcr(Uart& uart, uint8_t value) {
    const uint8_t before = uart.mcr;
    const uint8_t status_before = msr_status(uart);
    uart.mcr = value & UART_MCR_MASK;
    note_msr_change(uart, status_before);
    const uint8_t line_bits = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_LOOP;
    if ((before ^ uart.mcr) & line_bits) line_uart_control_changed(uart);
    update_irq(uart);
}

uint8_t uart_read(Uart& uart, uint16_t port) {
    switch (static_cast<uint16_t>(port - uart.base)) {
    case UART_RBR: {
        if (dlab(uart)) return uart.dll;
        uart.data_ready = false;
        update_irq(uart);
        return uart.rbr;
    }
    case UART_IER:
        return dlab(uart) ? uart.dlm : uart.ier;
    case UART_IIR: {
        const uint8_t iir = uart_peek_iir(uart);
        // Reading IIR while it shows THRE is what acknowledges THRE.
        if (iir == UART_IIR_THRI || (uart.iir_read_clears_thre && uart.thre_pending)) {
            uart.thre_pending = false;
            update_irq(uart);
        }
        return iir;
    }
    case UART_LCR:
        return uart.lcr;
    case UART_MCR:
        return uart.mcr;
    case UART_LSR: {
        const uint8_t lsr = uart_peek_lsr(uart);
        uart.lsr_errors = 0;
        update_irq(uart);
        return lsr;
    }
    case UART_MSR: {
        const uint8_t msr = uart_peek_msr(uart);
        uart.msr_deltas = 0;
        update_irq(uart);
        return msr;
    }
    case UART_SCR:
        return uart.scr;
    }
    return 0xFF;
}

void uart_write(Uart& uart, uint16_t port, uint8_t value) {
    const uint16_t offset = static_cast<uint16_t>(port - uart.base);
    switch (offset) {
    case UART_THR:
        if (dlab(uart)) {
            write_divisor(uart, offset, value);
        } else {
            write_thr(uart, value);
        }
        return;
    case UART_IER:
        if (dlab(uart)) {
            write_divisor(uart, offset, value);
        } else {
            write_ier(uart, value);
        }
        return;
    case UART_FCR:
        // FIFOs are not modelled: the chip stays in 16450 mode.
        uart.fcr = value;
        return;
    case UART_LCR:
        write_lcr(uart, value);
        return;
    case UART_MCR:
        write_mcr(uart, value);
        return;
    case UART_SCR:
        uart.scr = value;
        return;
    default:
        // LSR and MSR writes are the chip's factory test: no effect here.
        return;
    }
}

}  // namespace

Uart* uart_add(uint16_t base, uint8_t irq, uint32_t clock_multiplier) {
    auto uart = std::make_unique<Uart>();
    *uart = Uart{};
    uart->base = base;
    uart->irq = irq;
    uart->clock_multiplier = clock_multiplier == 0 ? 1 : clock_multiplier;
    Uart* raw = uart.get();
    uarts.push_back(std::move(uart));
    ports_map(
        base, UART_PORT_COUNT, [raw](uint16_t port) { return uart_read(*raw, port); },
        [raw](uint16_t port, uint8_t value) { uart_write(*raw, port, value); });
    return raw;
}

void uart_remove_all() {
    for (const auto& uart : uarts) {
        clock_cancel(uart->shift_done);
        clock_cancel(uart->transfer_due);
    }
    uarts.clear();
}

Uart* uart_at(uint16_t base) {
    for (const auto& uart : uarts) {
        if (uart->base == base) return uart.get();
    }
    return nullptr;
}

uint32_t uart_divisor(const Uart& uart) {
    const uint32_t divisor = uart.dll | (static_cast<uint32_t>(uart.dlm) << 8);
    return divisor == 0 ? 0x10000 : divisor;
}

uint32_t uart_bit_rate(const Uart& uart) {
    return UART_BASE_BIT_RATE * uart.clock_multiplier / uart_divisor(uart);
}

Nanoseconds uart_bit_time(const Uart& uart) {
    const uint64_t numerator = static_cast<uint64_t>(uart_divisor(uart)) * NANOSECONDS_PER_SECOND;
    const uint64_t denominator = static_cast<uint64_t>(UART_BASE_BIT_RATE) * uart.clock_multiplier;
    return (numerator + denominator / 2) / denominator;
}

Nanoseconds uart_frame_time(const Uart& uart) {
    // Counted in half bits so that 1.5 stop bits come out exactly.
    const unsigned bits = 1 + data_bits(uart) + ((uart.lcr & UART_LCR_PARITY) ? 1 : 0);
    unsigned stop_halves = 2;
    if (uart.lcr & UART_LCR_STOP) stop_halves = data_bits(uart) == 5 ? 3 : 4;
    const uint64_t half_bits = 2 * bits + stop_halves;
    const uint64_t numerator = half_bits * uart_divisor(uart) * NANOSECONDS_PER_SECOND;
    const uint64_t denominator = 2ull * UART_BASE_BIT_RATE * uart.clock_multiplier;
    return (numerator + denominator / 2) / denominator;
}

void uart_receive_from_line(Uart& uart, uint8_t byte, uint32_t bit_rate) {
    // In loopback mode the receiver listens to the transmitter, not the line.
    if (loopback(uart)) return;
    receive_byte(uart, byte, bit_rate);
}

void uart_transmitter_released(Uart& uart) {
    if (!uart.thr_full || uart.shifting || transmitter_held(uart)) return;
    start_shift(uart, clock_now());
    update_irq(uart);
}

void uart_set_modem_inputs(Uart& uart, bool cts, bool dsr, bool ri, bool dcd) {
    const uint8_t before = msr_status(uart);
    uart.modem_inputs = static_cast<uint8_t>((cts ? UART_MSR_CTS : 0) | (dsr ? UART_MSR_DSR : 0) |
                                             (ri ? UART_MSR_RI : 0) | (dcd ? UART_MSR_DCD : 0));
    note_msr_change(uart, before);
    update_irq(uart);
}

uint8_t uart_peek_iir(const Uart& uart) {
    if (uart.iir_is_stuck) return uart.iir_stuck;
    if ((uart.ier & UART_IER_RLSI) && uart.lsr_errors) return UART_IIR_RLSI;
    if ((uart.ier & UART_IER_RDI) && uart.data_ready) return UART_IIR_RDI;
    if ((uart.ier & UART_IER_THRI) && uart.thre_pending) return UART_IIR_THRI;
    if ((uart.ier & UART_IER_MSI) && uart.msr_deltas) return UART_IIR_MSI;
    return UART_IIR_NO_INT;
}

uint8_t uart_peek_lsr(const Uart& uart) {
    uint8_t lsr = uart.lsr_errors;
    if (uart.data_ready) lsr |= UART_LSR_DR;
    if (!uart.thr_full) lsr |= UART_LSR_THRE;
    if (!uart.thr_full && !uart.shifting) lsr |= UART_LSR_TEMT;
    return lsr;
}

uint8_t uart_peek_msr(const Uart& uart) { return msr_status(uart) | uart.msr_deltas; }

bool uart_interrupt_output(const Uart& uart) { return uart_peek_iir(uart) != UART_IIR_NO_INT; }

}  // namespace vantor::pc
