// The credits screen behind /JOX, and the maker's rights notice that the
// banner shares with it.
#ifndef VANTOR_RUN_CREDITS_H
#define VANTOR_RUN_CREDITS_H

#include "base/status.h"

extern const char RIGHTS_NOTICE[];

// A role caption and whoever filled the role.
struct CreditLine {
    const char* role;
    const char* name;
};
enum { CREDIT_LINE_COUNT = 5 };
extern const struct CreditLine CREDIT_LINES[CREDIT_LINE_COUNT];

// Captions are padded with blanks to this width, then ": " and the name
// follow, so that the colons of all lines stand one above the other.
enum { CREDIT_CAPTION_WIDTH = 55 };

// Draws the credits screen, waits for a key, then leaves the screen empty
// in the start-up attribute.  Returns ST_STOP_OK.
ModemStatus show_credits(void);

#endif
