#include "dos/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bios/video.h"
#include "devices/cp437.h"

namespace vantor::pc {

namespace {

constexpr uint8_t BS = 0x08;
constexpr uint8_t TAB = 0x09;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t TAB_STOP = 8;
constexpr uint8_t LIGHT_SHADE = 0xB0;  // code page 437

enum class StdoutKind { Process, Capture };

struct Stdout {
    StdoutKind kind = StdoutKind::Process;
    int fd = STDOUT_FILENO;
    bool console = false;          // the bytes go onto the model screen
    Cp437Output form = Cp437Output::Utf8;
    std::string captured;
    bool broken = false;           // the process's output has gone away
    bool mid_line = false;         // the last byte ended no line
    unsigned held_shades = 0;      // light-shade cells not yet written (below)
};

Stdout out;

void write_process(std::string_view bytes) {
    if (out.broken) return;
    while (!bytes.empty()) {
        ssize_t written = write(out.fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        // A closed pipe or full disk: the rest of the output has nowhere
        // to go.  Say so once and let the run carry on.
        out.broken = true;
        std::fprintf(stderr, "vantor: standard output failed (%s); further output is lost\n",
                     written < 0 ? std::strerror(errno) : "nothing written");
        return;
    }
}

// Standard output on the console.  It is a text stream: the program ends
// its lines with a newline (LF), which the PC's console spells CR LF, as
// the DOS build writes it.  A tab becomes blanks to the next tab stop, as
// DOS's console device expands it.
void console_byte(uint8_t byte) {
    if (byte == LF) {
        video_teletype(CR);
        video_teletype(LF);
        return;
    }
    if (byte != TAB) {
        video_teletype(byte);
        return;
    }
    do {
        video_teletype(' ');
    } while (screen.cursor_column % TAB_STOP != 0);
}

// A byte as the process's output gets it: code page 437 as asked.
void append_process_byte(std::string& encoded, uint8_t byte) {
    if (out.form == Cp437Output::Raw) {
        encoded += static_cast<char>(byte);
    } else {
        cp437_append_stream(encoded, byte);
    }
}

}  // namespace

void dos_stdout_reset(Cp437Output form) {
    out = Stdout{};
    out.form = form;
}

void dos_stdout_to_process(int fd, Cp437Output form) {
    out = Stdout{};
    out.kind = StdoutKind::Process;
    out.fd = fd;
    out.form = form;
    out.console = isatty(fd);
}

bool dos_stdout_is_console() { return out.console; }

void dos_stdout_capture(bool console) {
    const Cp437Output form = out.form;
    out = Stdout{};
    out.kind = StdoutKind::Capture;
    out.console = console;
    out.form = form;
}

const std::string& dos_stdout_captured() { return out.captured; }
std::string dos_stdout_captured_utf8() { return cp437_to_utf8(out.captured); }
void dos_stdout_clear_capture() { out.captured.clear(); }

bool dos_stdout_mid_line() { return out.kind == StdoutKind::Process && !out.console && out.mid_line; }

void dos_output_byte(uint8_t byte) {
    if (out.kind == StdoutKind::Capture) {
        out.captured += static_cast<char>(byte);
        if (out.console) console_byte(byte);
        return;
    }
    if (out.console) {
        console_byte(byte);
        return;
    }
    out.mid_line = byte != LF;
    // The progress bar is drawn as light-shade cells that backspaces then
    // go back over, to be filled with full blocks.  A log would keep all
    // three, so a light cell is held until what follows: a backspace takes
    // it back, anything else lets it out.  The bar then reaches a log once,
    // its cells filling as the image goes.
    if (byte == LIGHT_SHADE) {
        ++out.held_shades;
        return;
    }
    if (byte == BS && out.held_shades > 0) {
        --out.held_shades;
        return;
    }
    std::string encoded;
    for (; out.held_shades > 0; --out.held_shades) append_process_byte(encoded, LIGHT_SHADE);
    append_process_byte(encoded, byte);
    write_process(encoded);
}

void dos_console_text(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) console_byte(static_cast<uint8_t>(*p));
}

}  // namespace vantor::pc
