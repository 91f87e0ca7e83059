// Splitting the DOS command tail into the program's arguments.
//
// DOS hands a program the rest of its command line as one text.  It is
// split the usual DOS way: blanks and tabs separate words, and a double
// quote starts or ends a stretch in which blanks and tabs belong to the
// word; the quotes themselves are not part of it.  A quote left open runs
// to the end of the tail.  A pure function, so that it can be checked off
// the target.
#ifndef VANTOR_DOS_COMMAND_TAIL_H
#define VANTOR_DOS_COMMAND_TAIL_H

#include <stdint.h>

// Splits `text` (its first `length` bytes; a carriage return, if any, ends
// it early) in place into zero-terminated words and stores a pointer to
// each in `words`.  `text` needs room for length + 1 bytes.  Returns the
// number of words; words beyond `max_words` are not stored.
uint16_t command_tail_split(char* text, uint16_t length, const char** words, uint16_t max_words);

#endif
