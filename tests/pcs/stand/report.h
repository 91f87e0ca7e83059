// The stand's report: lines of text on COM1, which QEMU writes to a file
// on the host.  Every line starts with "stand: " so that the host side
// can tell it from anything else on the port.
#ifndef VANTOR_TESTS_PCS_REPORT_H
#define VANTOR_TESTS_PCS_REPORT_H

#include <stdint.h>

void report_start(void);
void report_text(const char* text);
void report_hex8(uint8_t value);
void report_hex16(uint16_t value);
void report_far_pointer(uint32_t pointer);
void report_decimal(uint32_t value);
void report_end_line(void);

// A whole line "stand: <text>\n".
void report_line(const char* text);
// "stand failure: <text>\n", then QEMU ends with STAND_FAILURE_EXIT.
void report_failure(const char* text) __attribute__((noreturn));

#endif
