#include "text_reader.h"

namespace {

const uint8_t CARRIAGE_RETURN = 0x0D;
const uint8_t LINE_FEED = 0x0A;
const uint8_t END_OF_TEXT_MARK = 0x1A;  // Ctrl-Z

// Makes a byte available at reader->position; false at the end.
bool have_byte(TextReader* reader) {
    if (reader->position < reader->filled) {
        return true;
    }
    if (reader->ended) {
        return false;
    }
    reader->position = 0;
    reader->filled = reader->source(reader->handle, reader->buffer, TEXT_READER_BUFFER_BYTES);
    if (reader->filled > TEXT_READER_BUFFER_BYTES) {
        reader->filled = 0;  // a source that claims more than it was given is not believed
    }
    if (reader->filled == 0) {
        reader->ended = 1;
        return false;
    }
    return true;
}

}  // namespace

void text_reader_start(TextReader* reader, int16_t handle, TextSource source) {
    reader->handle = handle;
    reader->source = source;
    reader->position = 0;
    reader->filled = 0;
    reader->ended = 0;
}

int16_t text_reader_line(TextReader* reader, char* line, uint16_t size) {
    if (size == 0) {
        return 0;
    }
    // The count is returned as int16_t, so a line never exceeds its range.
    uint16_t limit = size - 1u;
    if (limit > 0x7FFFu) {
        limit = 0x7FFFu;
    }
    uint16_t stored = 0;
    while (stored < limit && have_byte(reader)) {
        uint8_t c = reader->buffer[reader->position];
        if (c == END_OF_TEXT_MARK) {
            // Nothing after the mark is text; it stays unread for good.
            reader->ended = 1;
            reader->filled = reader->position;
            break;
        }
        ++reader->position;
        if (c == CARRIAGE_RETURN && have_byte(reader) &&
            reader->buffer[reader->position] == LINE_FEED) {
            ++reader->position;
            c = LINE_FEED;
        }
        line[stored++] = (char)c;
        if (c == LINE_FEED) {
            break;
        }
    }
    line[stored] = '\0';
    return (int16_t)stored;
}
