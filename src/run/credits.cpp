#include "run/credits.h"

#include <stdint.h>

#include "base/console.h"

const char RIGHTS_NOTICE[] =
    "Copyright (C) 1994-1998 Joxtel Communications Ltd.  All rights reserved.";

const struct CreditLine CREDIT_LINES[CREDIT_LINE_COUNT] = {
    {"Download protocol and PC software", "Halvard Quist"},
    {"Modem loader and flash programming", "Oriane Tebbutt"},
    {"Data pump firmware", "Casimir Ndlovu"},
    {"Hardware design", "Ysolde Marchetti"},
    {"Testing, Joxtel Christchurch laboratory", "Teodor Aasgaard"},
};

namespace {

enum { BLACK = 0 };

// Attributes: background in bits 4-6, foreground in bits 0-3.
enum {
    ATTR_TITLE = 0x5B,         // light cyan on magenta
    ATTR_VERSION = 0x4F,       // white on red
    ATTR_NOTICE = 0x0F,        // white on black
    ATTR_PROMPT = 0x07,        // light grey on black
};

const uint8_t CREDIT_ATTRIBUTES[CREDIT_LINE_COUNT] = {
    0x0E,  // yellow on black
    0x02,  // green on black
    0x0C,  // light red on black
    0x0F,  // white on black
    0x0D,  // light magenta on black
};

enum { CREDIT_COLUMN = 2, FIRST_CREDIT_ROW = 7, CREDIT_ROW_STEP = 2 };

void write_at(uint8_t column, uint8_t row, uint8_t attribute, const char* text) {
    console_move_cursor(column, row);
    console_set_attribute(attribute);
    console_write_at_cursor(text);
}

// "<role padded to the caption width>: <name>", cut at the screen's edge.
void compose_credit(const CreditLine& credit, char* out, uint8_t room) {
    uint8_t length = 0;
    for (const char* p = credit.role; *p != '\0' && length < room; ++p) {
        out[length++] = *p;
    }
    while (length < CREDIT_CAPTION_WIDTH && length < room) {
        out[length++] = ' ';
    }
    for (const char* p = ": "; *p != '\0' && length < room; ++p) {
        out[length++] = *p;
    }
    for (const char* p = credit.name; *p != '\0' && length < room; ++p) {
        out[length++] = *p;
    }
    out[length] = '\0';
}

}  // namespace

ModemStatus show_credits(void) {
    console_set_background(BLACK);
    console_clear_screen();

    write_at(20, 1, ATTR_TITLE, "Joxtel Modem Software Downloader");
    write_at(33, 2, ATTR_VERSION, " Version 1.81 ");
    write_at(8, 4, ATTR_NOTICE, RIGHTS_NOTICE);

    // A credit line runs from its column to the end of the row at most.
    enum { CREDIT_ROOM = (int)SCREEN_COLUMNS - (int)CREDIT_COLUMN + 1 };
    char line[CREDIT_ROOM + 1];
    for (uint8_t i = 0; i < CREDIT_LINE_COUNT; ++i) {
        compose_credit(CREDIT_LINES[i], line, CREDIT_ROOM);
        write_at(CREDIT_COLUMN, (uint8_t)(FIRST_CREDIT_ROW + i * CREDIT_ROW_STEP),
                 CREDIT_ATTRIBUTES[i], line);
    }

    write_at(2, 25, ATTR_PROMPT, "Hit any key...");

    // One key ends the screen.  When no key can ever come (input
    // redirected from a file that has ended) the read says so at once,
    // and the screen is left just as if a key had been hit.
    console_read_key();

    console_restore_mode();
    console_clear_screen();
    return ST_STOP_OK;
}
