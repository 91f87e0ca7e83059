#include "plain_program.h"

#include "base/dos_services.h"

namespace {

int16_t number(const char* text) {
    int16_t value = 0;
    bool negative = *text == '-';
    if (negative) ++text;
    while (*text >= '0' && *text <= '9') value = (int16_t)(value * 10 + (*text++ - '0'));
    return negative ? (int16_t)-value : value;
}

void write(const char* text) {
    while (*text) dos_write_stdout((uint8_t)*text++);
}

void deep(int levels, uint8_t code) {
    if (levels < 0) return;
    if (levels == 0) dos_exit(code);
    deep(levels - 1, code);
    write("never");
}

}  // namespace

int16_t plain_program_main(uint16_t count, const char* const* args) {
    for (uint16_t i = 0; i < count; ++i) {
        if (i) write(" ");
        write(args[i]);
    }
    if (count >= 2 && args[0][0] == 'e' && args[0][1] == 'x') deep(5, (uint8_t)number(args[1]));
    return count ? number(args[0]) : 0;
}

int16_t plain_program_hang(uint16_t, const char* const*) {
    dos_open_text("plain_program.cpp");
    for (;;) {
        dos_read_key();
    }
}
