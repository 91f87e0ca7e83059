/*
 * Sends text and numbers to REPORT_UART byte by byte, by polling, so it also works with interrupts
 * off. All output goes through put. report_start must run first: it clears DLAB, without which
 * offset 0 would be the divisor latch and not THR. A line is put together from several calls and
 * closed by report_end_line.
 */
#include "report.h"

#include "stand.h"
#include "stand_disk.h"

namespace {

void put(char c) {
    // QEMU takes each byte at once; the wait only matters on a real UART.
    while (!(port_in(REPORT_UART + UART_LSR) & UART_LSR_THRE)) {
    }
    port_out(REPORT_UART + UART_THR, (uint8_t)c);
}

void put_hex_digit(uint8_t value) { put((char)(value < 10 ? '0' + value : 'A' + value - 10)); }

}  // namespace

void report_start(void) {
    // 8N1 with nothing else on: the line's rate does not matter to QEMU.
    port_out(REPORT_UART + UART_IER, 0);
    port_out(REPORT_UART + UART_LCR, 0x03);
}

void report_text(const char* text) {
    while (*text) {
        put(*text++);
    }
}

void report_hex8(uint8_t value) {
    put_hex_digit(value >> 4);
    put_hex_digit(value & 0x0F);
}

void report_hex16(uint16_t value) {
    report_hex8((uint8_t)(value >> 8));
    report_hex8((uint8_t)value);
}

void report_far_pointer(uint32_t pointer) {
    report_hex16((uint16_t)(pointer >> 16));
    put(':');
    report_hex16((uint16_t)pointer);
}

// Digits come lowest first and are printed backwards: 305 is stored as 5, 0, 3. Ten places hold
// the largest value, 4294967295.
void report_decimal(uint32_t value) {
    char digits[10];
    int count = 0;
    // Tested at the end so that 0 still gives one digit.
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        put(digits[--count]);
    }
}

void report_end_line(void) { put('\n'); }

void report_line(const char* text) {
    report_text("stand: ");
    report_text(text);
    report_end_line();
}

void report_failure(const char* text) {
    report_text("stand failure: ");
    report_text(text);
    report_end_line();
    stand_exit(STAND_FAILURE_EXIT);
}
