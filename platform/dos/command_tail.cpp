#include "command_tail.h"

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

uint16_t command_tail_split(char* text, uint16_t length, const char** words, uint16_t max_words) {
    for (uint16_t i = 0; i < length; ++i) {
        if (text[i] == '\r') {
            length = i;
            break;
        }
    }

    // Words are compacted towards the front as quotes are dropped, so the
    // write position never passes the read position and the zero that
    // ends a word lands on a byte already read (or on the spare byte).
    uint16_t count = 0;
    uint16_t read = 0;
    uint16_t write = 0;
    while (true) {
        while (read < length && is_separator(text[read])) {
            ++read;
        }
        if (read == length) {
            break;
        }
        char* word = &text[write];
        bool quoted = false;
        while (read < length && (quoted || !is_separator(text[read]))) {
            char c = text[read++];
            if (c == '"') {
                quoted = !quoted;
            } else {
                text[write++] = c;
            }
        }
        text[write++] = '\0';
        if (count < max_words) {
            words[count] = word;
        }
        ++count;
        if (read < length) {
            ++read;  // the separator that ended the word
        }
    }
    return count < max_words ? count : max_words;
}
