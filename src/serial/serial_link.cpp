#include "serial/serial_link.h"

#include "base/link_settings.h"
#include "serial/handlers.h"
#include "serial/hw.h"
#include "serial/port_setup.h"
#include "serial/uart_registers.h"

struct SerialLink serial_link;


namespace {


// serial_put_byte refuses a byte once this many wait: one more would make
// tx_enqueue report crowded.
constexpr uint16_t PUT_BYTE_LIMIT = 10;

// LSR with THR and the shift register both empty: nothing is on the wire.
constexpr uint8_t TX_IDLE_LSR = UART_LSR_THRE | UART_LSR_TEMT;

uint16_t tx_waiting_count(void) {
    return (uint16_t)((serial_link.tx_write_pos - serial_link.tx_read_pos) & TX_RING_MASK);
}

// THR has emptied: send the next byte unless paused or out of bytes.
void uart_serve_transmit(void) {
    if (serial_link.xoff_received) {
        serial_link.tx_busy = 0;
        return;
    }
    uint16_t read_pos = serial_link.tx_read_pos;
    if (read_pos == serial_link.tx_write_pos) {
        serial_link.tx_busy = 0;
        return;
    }
    tx_send_next(read_pos);
}

// Stores a received byte unless the ring is full.  A full ring keeps what
// it holds: overwriting the oldest byte would make the ring look empty and
// lose all 2047 waiting bytes, so the new byte is the one dropped.
void rx_store(uint8_t byte) {
    uint16_t write_pos = serial_link.rx_write_pos;
    uint16_t next = (uint16_t)((write_pos + 1) & RX_RING_MASK);
    if (next == serial_link.rx_read_pos) {
        uint16_t dropped = serial_link.rx_overflow_count;
        if (dropped != 0xFFFF) serial_link.rx_overflow_count = (uint16_t)(dropped + 1);
        return;
    }
    serial_link.rx_ring[write_pos] = byte;
    serial_link.rx_write_pos = next;
}

// A byte is in RBR: reading it clears the condition.
void uart_serve_receive(void) {
    uint8_t byte = hw_in((uint16_t)(link_settings.base_address + UART_RBR));
    if (serial_link.flow_control_active) {
        if (byte == XOFF) {
            serial_link.xoff_received = 1;
            return;
        }
        if (byte == XON) {
            // Only the flag: the transmitter restarts at the foreground's
            // next tx_kick, never from here.
            serial_link.xoff_received = 0;
            return;
        }
    }
    rx_store(byte);
}

// Any condition but THR empty: received data, or line status (IIR 06h) or
// modem status (00h), neither ever enabled (IER is 03h), which reading LSR
// or MSR clears.  Out of the handler's loop, which runs for every byte sent
// and so keeps only what the transmit path needs: no register of its own
// to save.
__attribute__((noinline)) void uart_serve_other(uint8_t iir) {
    if (iir == UART_IIR_RDI) {
        uart_serve_receive();
        return;
    }
    uint16_t status = iir == UART_IIR_RLSI ? UART_LSR : UART_MSR;
    (void)hw_in((uint16_t)(link_settings.base_address + status));
}

// IRQ 7 is also where the 8259 sends an acknowledge whose request had gone
// by then: such an interrupt has its in-service bit clear and belongs to
// no device.  It gets no UART work and no EOI, which would end whatever
// other interrupt is in service.
bool spurious_irq7(void) {
    if (link_settings.irq != PIC_SPURIOUS_IRQ) return false;
    hw_out(PIC_COMMAND, PIC_READ_ISR);
    uint8_t in_service = hw_in(PIC_COMMAND);
    hw_out(PIC_COMMAND, PIC_READ_IRR);
    return (in_service & (1u << PIC_SPURIOUS_IRQ)) == 0;
}

}  // namespace

void tx_watch(void) {
    uint16_t read_pos = serial_link.tx_read_pos;
    bool stalled = serial_link.tx_busy && !serial_link.xoff_received && read_pos != serial_link.tx_write_pos &&
                   (hw_in((uint16_t)(link_settings.base_address + UART_LSR)) & TX_IDLE_LSR) == TX_IDLE_LSR;
    if (!stalled) {
        serial_link.tx_stall_seen = 0;
        return;
    }
    if (!serial_link.tx_stall_seen || serial_link.tx_stall_read_pos != read_pos) {
        // First sight: a THR-empty interrupt may still wait behind this
        // tick, whose handler chain runs before the 8259's EOI.
        serial_link.tx_stall_seen = 1;
        serial_link.tx_stall_read_pos = read_pos;
        return;
    }
    // A whole tick later the transmitter is still idle and nothing has
    // moved: its THR-empty interrupt was lost.  tx_busy says the handler
    // owns tx_read_pos, and the handler cannot run while this does.
    serial_link.tx_stall_seen = 0;
    ++serial_link.tx_restarts;
    tx_send_next(read_pos);
}

// tx_enqueue, rx_dequeue, tx_kick, tx_send_next and tx_distance are
// inline, in serial_link.h: the image senders run them for every byte.

int16_t serial_put_byte(int16_t value) {
    uint8_t byte = (uint8_t)(value & 0xFF);
    if (tx_waiting_count() >= PUT_BYTE_LIMIT) {
        // Refused, but the transmitter still gets its kick: after an XOFF
        // and the modem's XON nothing else would restart an idle
        // transmitter while every offer is refused, and the caller would
        // wait on a ring that never drains.
        tx_kick();
        return 0;
    }
    tx_enqueue(byte);
    tx_kick();
    return -1;
}

int16_t serial_get_byte(uint8_t &byte) {
    uint8_t received;
    if (!rx_dequeue(received)) return 0;
    byte = received;
    return -1;
}

// Serves every pending UART condition, highest priority first as IIR
// reports them, until IIR says none is left, then the EOI (on an AT's IRQ 2
// to the slave and the master).  Looping matters:
// the 8259 input is edge-triggered, so a condition left pending when the
// handler returns would never interrupt again.  The loop is bounded all the
// same: a device at the base that is not a UART, or a clone whose IIR will
// not clear, would otherwise hold the PC here for ever with interrupts off.
void uart_interrupt(void) {
    if (spurious_irq7()) return;
    for (uint16_t passes = UART_INTERRUPT_PASS_LIMIT; passes != 0; --passes) {
        uint8_t iir = (uint8_t)(hw_in((uint16_t)(link_settings.base_address + UART_IIR)) & UART_IIR_ID_MASK);
        if (iir & UART_IIR_NO_INT) break;
        if (iir == UART_IIR_THRI) {
            uart_serve_transmit();
        } else {
            uart_serve_other(iir);
        }
    }
    if (link_settings.irq == PIC_CASCADE_IRQ && port_found.slave_present) {
        // IRQ 2 on an AT is slave input 1, taken on vector 71h: its level
        // on the slave is ended first (a specific EOI, which touches no
        // other level), then the cascade's on the master.
        hw_out(PIC_SLAVE_COMMAND, (uint8_t)(PIC_SPECIFIC_EOI | PIC_SLAVE_IRQ2_INPUT));
    }
    hw_out(PIC_COMMAND, PIC_EOI);
}
