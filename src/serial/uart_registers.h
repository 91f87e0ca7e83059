// The registers the serial link touches: the 8250/16450/16550 UART, the
// two 8259 interrupt controllers, the 8042 keyboard controller, and the
// interrupt vectors the program hooks.
//
// UART registers are offsets from the port's base address.  Offsets 0 and 1
// are banked by LCR bit 7 (DLAB): with DLAB clear they are RBR/THR and IER,
// with DLAB set they are the two halves of the baud-rate divisor latch.
#ifndef VANTOR_SERIAL_UART_REGISTERS_H
#define VANTOR_SERIAL_UART_REGISTERS_H

#include <stdint.h>

// --- UART register offsets -------------------------------------------------
constexpr uint16_t UART_RBR = 0;  // receive buffer (read, DLAB 0)
constexpr uint16_t UART_THR = 0;  // transmit holding register (write, DLAB 0)
constexpr uint16_t UART_DLL = 0;  // divisor latch, low byte (DLAB 1)
constexpr uint16_t UART_IER = 1;  // interrupt enable (DLAB 0)
constexpr uint16_t UART_DLM = 1;  // divisor latch, high byte (DLAB 1)
constexpr uint16_t UART_IIR = 2;  // interrupt identification (read)
constexpr uint16_t UART_FCR = 2;  // FIFO control (write)
constexpr uint16_t UART_LCR = 3;  // line control
constexpr uint16_t UART_MCR = 4;  // modem control
constexpr uint16_t UART_LSR = 5;  // line status (read; error bits clear on read)
constexpr uint16_t UART_MSR = 6;  // modem status (read; delta bits clear on read)

// --- IER bits ----------------------------------------------------------------
constexpr uint8_t UART_IER_RDI = 0x01;   // received data available
constexpr uint8_t UART_IER_THRI = 0x02;  // transmit holding register empty
constexpr uint8_t UART_IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t UART_IER_MSI = 0x08;   // modem status

// --- IIR values ----------------------------------------------------------------
// With FIFOs off only the low three bits carry meaning.  Bit 0 set means no
// interrupt is pending; otherwise bits 2..1 name the highest-priority source:
// 11 line status, 10 received data, 01 THR empty, 00 modem status.  Reading
// IIR while it shows THR empty clears that condition.
constexpr uint8_t UART_IIR_ID_MASK = 0x07;
constexpr uint8_t UART_IIR_NO_INT = 0x01;
constexpr uint8_t UART_IIR_THRI = 0x02;
constexpr uint8_t UART_IIR_RDI = 0x04;
constexpr uint8_t UART_IIR_MSI = 0x00;
constexpr uint8_t UART_IIR_RLSI = 0x06;

// --- FCR -------------------------------------------------------------------------
// Writing 0 turns the 16550's FIFOs off; older chips have no FCR and ignore it.
constexpr uint8_t UART_FCR_FIFOS_OFF = 0x00;

// --- LCR bits --------------------------------------------------------------------
constexpr uint8_t UART_LCR_WLEN8 = 0x03;  // 8 data bits (with bits 2..5 clear: 1 stop, no parity)
constexpr uint8_t UART_LCR_DLAB = 0x80;   // divisor latch access

// --- MCR bits --------------------------------------------------------------------
constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT1 = 0x04;
// On PC serial adapters OUT2 gates the UART's INTR output onto the IRQ line:
// without it no interrupt reaches the 8259 however IER is set.
constexpr uint8_t UART_MCR_OUT2 = 0x08;

// --- LSR bits --------------------------------------------------------------------
constexpr uint8_t UART_LSR_DR = 0x01;    // a received byte waits in RBR
constexpr uint8_t UART_LSR_OE = 0x02;    // overrun: a byte arrived before RBR was read
constexpr uint8_t UART_LSR_PE = 0x04;
constexpr uint8_t UART_LSR_FE = 0x08;
constexpr uint8_t UART_LSR_BI = 0x10;
constexpr uint8_t UART_LSR_THRE = 0x20;  // THR empty: the next byte may be written
constexpr uint8_t UART_LSR_TEMT = 0x40;  // THR and shift register both empty

// --- Master 8259 -------------------------------------------------------------------
constexpr uint16_t PIC_COMMAND = 0x20;  // OCW2/OCW3
constexpr uint16_t PIC_MASK = 0x21;     // interrupt mask register: bit n set masks IRQ n
constexpr uint8_t PIC_EOI = 0x20;       // non-specific end of interrupt, written to PIC_COMMAND
// OCW3: what the next read of PIC_COMMAND returns.  IRR is what the BIOS
// leaves selected, so a handler that reads the ISR selects the IRR again.
constexpr uint8_t PIC_READ_IRR = 0x0A;
constexpr uint8_t PIC_READ_ISR = 0x0B;
// The BIOS programs the master 8259 so that IRQ n raises vector n + 8.
constexpr uint8_t PIC_VECTOR_BASE = 0x08;
// An acknowledge that finds its request gone (the line dropped before the
// CPU's acknowledge) gets input 7's vector with no in-service bit set.
constexpr uint8_t PIC_SPURIOUS_IRQ = 7;

// --- Slave 8259 (AT-class machines) -----------------------------------------------
// Its interrupt output enters the master on input 2, the cascade: masking
// master bit 2 cuts off IRQ 8 to 15.  The bus line that XT cards call IRQ 2
// is slave input 1 (IRQ 9, vector 71h).  BIOSes differ in what their INT 71h
// does (some end the slave's part and issue INT 0Ah, others only end it),
// so on an AT the port's handler goes on vector 71h itself and ends its
// interrupt at both controllers.
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
// OCW2 specific EOI for level L (60h + L): ends that level only, and is
// nothing when it is not in service.
constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;
constexpr uint8_t PIC_CASCADE_IRQ = 2;
constexpr uint8_t PIC_SLAVE_IRQ2_INPUT = 1;
constexpr uint8_t PIC_SLAVE_VECTOR_BASE = 0x70;

// --- 8042 keyboard controller -------------------------------------------------------
constexpr uint16_t KBD_DATA = 0x60;    // read: the byte in the output buffer
constexpr uint16_t KBD_STATUS = 0x64;  // read: controller status
constexpr uint8_t KBD_STATUS_OBF = 0x01;  // output buffer full: KBD_DATA holds a byte

// --- Interrupt vectors -------------------------------------------------------------
constexpr uint8_t TICK_VECTOR = 0x1C;     // called by the BIOS timer handler on every tick
constexpr uint8_t KEYBOARD_VECTOR = 0x09; // IRQ 1, the keyboard
constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;  // DOS: "Abort, Retry, Fail?"

#endif
