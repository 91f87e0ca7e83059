// Reading a text file by lines, the way DOS programs read text mode.
//
// Bytes come from the file in buffer-sized reads and are handed out one
// line at a time: a CR LF pair reads as one newline, a Ctrl-Z (1Ah) marks
// the end of the text as editors of the time wrote it, and a line longer
// than the caller's buffer is handed out in pieces.  The source of the
// bytes is a function, so the line rules can be checked off the target.
#ifndef VANTOR_DOS_TEXT_READER_H
#define VANTOR_DOS_TEXT_READER_H

#include <stdint.h>

enum { TEXT_READER_BUFFER_BYTES = 256 };

// Fills `into` with up to `size` bytes of the file behind `handle` and
// returns how many it stored; 0 means the end of the file or a read error.
typedef uint16_t (*TextSource)(int16_t handle, uint8_t* into, uint16_t size);

struct TextReader {
    int16_t handle;
    TextSource source;
    uint16_t position;  // next byte of buffer to hand out
    uint16_t filled;    // bytes of buffer that hold file data
    uint8_t ended;      // the source has nothing more (end, error or Ctrl-Z)
    uint8_t buffer[TEXT_READER_BUFFER_BYTES];
};

void text_reader_start(struct TextReader* reader, int16_t handle, TextSource source);

// Stores the next line: at most size - 1 characters, up to and including
// the first newline, then a terminating zero.  Returns the number of
// characters stored; 0 at the end of the text.
int16_t text_reader_line(struct TextReader* reader, char* line, uint16_t size);

#endif
