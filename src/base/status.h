// ModemStatus: one number space for every outcome of a run, the program's
// own results and the modem's status bytes alike.
#ifndef VANTOR_BASE_STATUS_H
#define VANTOR_BASE_STATUS_H

#include <stdint.h>

typedef int16_t ModemStatus;

enum {
    ST_ABORTED_BY_USER = 1,
    ST_CONTINUE = 2,
    ST_STOP_OK = 3,
    ST_UNKNOWN_OPTION = 4,
    ST_NOT_HEX = 5,
    ST_SYNTAX_A = 6,
    ST_BAD_BIT_RATE = 7,
    ST_SYNTAX_B = 8,
    ST_BAD_COM_PORT = 9,
    ST_SYNTAX_C = 10,
    ST_BAD_IRQ = 11,
    ST_SYNTAX_I = 12,
    ST_NOT_RESPONDING = 13,
    ST_HANDSHAKE_COMPLETE = 14,
    ST_HANDSHAKE_FAILED = 15,
    ST_PLATFORM_MISMATCH = 16,
    // 17 and 19 are XON and XOFF on the line, never statuses.
    ST_COUNTRY_MISMATCH = 18,
    ST_DOWNLOAD_OK = 20,
    ST_ERASING_FLASH = 21,
    ST_ERASURE_COMPLETE = 22,
    ST_LOOKING_FOR_MODEM = 23,
    ST_BAD_LINE_CHECKSUM = 24,
    ST_BAD_CRC = 25,
    ST_INTER_GAP_TIMEOUT = 26,
    ST_BLOCK_ERASE_ERROR = 27,
    ST_WRITE_ERROR = 28,
    ST_BAD_VOLTAGE = 29,
    ST_CODE_CORRUPTED = 30,
    ST_UNKNOWN_REPORT = 32
};

// Writes the message of a status to standard output.
void print_status(ModemStatus code);
// The first line of the message print_status writes for a code, as its
// format: "%02d" stands for the code, and it may end in "\n".
const char* status_headline(ModemStatus code);
// Writes the usage text; returns ST_STOP_OK.
ModemStatus print_usage(void);

#endif
