// The registers the model's BIOS, DOS and resident drivers reach through the
// port bus, as a PC's firmware does: the 8259s' command and mask ports and
// a serial port's registers, as offsets from its base address.
#ifndef VANTOR_HOST_PC_REGISTERS_H
#define VANTOR_HOST_PC_REGISTERS_H

#include <cstdint>

namespace vantor::pc {

constexpr uint16_t PIC_COMMAND = 0x20;        // master 8259: OCW2, the end of interrupt
constexpr uint16_t PIC_MASK = 0x21;           // master 8259: the mask register
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;  // slave 8259 (AT)
constexpr uint8_t PIC_EOI = 0x20;             // non-specific end of interrupt

constexpr uint16_t UART_RBR = 0, UART_DLL = 0, UART_IER = 1, UART_DLM = 1, UART_IIR = 2,
                   UART_LCR = 3, UART_MCR = 4;
constexpr uint8_t UART_LCR_DLAB = 0x80;  // divisor latch access: RBR and IER read as DLL and DLM
constexpr uint8_t UART_IIR_NONE = 0x01;  // no interrupt pending
constexpr uint8_t UART_IIR_ID = 0x07;
constexpr uint8_t UART_IIR_RDI = 0x04;   // received data

}  // namespace vantor::pc

#endif
