#include "terminal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "devices/cp437.h"
#include "terminal/terminal_guard.h"

namespace vantor::pc {

namespace {

// ANSI colour numbers in the order of the PC's colours 0 to 7 (black, blue,
// green, cyan, red, magenta, brown, light grey).
constexpr int ANSI_OF_PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t BEL = 0x07;
constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;

// Index (ESC D): one line down, scrolling at the bottom, column kept; what
// a PC's line feed does, whatever the terminal's output processing is.
constexpr std::string_view INDEX = "\x1b" "D";
constexpr std::string_view RESET_COLOURS = "\x1b[0m";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr int UNKNOWN = -1;

struct Terminal {
    bool attached = false;
    int fd = -1;  // -1 for a sink
    TerminalSink sink;
    Cp437Output form = Cp437Output::Utf8;
    bool screen_mode = false;

    // The model position that the terminal's cursor stands at (in screen
    // mode only while `placed`).
    uint8_t column = 0;
    uint8_t row = 0;
    bool placed = false;
    // Screen mode: the cells as last drawn.
    ScreenCell drawn[SCREEN_ROWS][SCREEN_COLUMNS];

    int attribute = UNKNOWN;      // attribute of the colours now set
    int cursor_shown = UNKNOWN;   // 1, 0 or unknown
    bool warned_small = false;
};

Terminal term;

void write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, -1);
        } else {
            return;  // the terminal has gone; nothing left to draw on
        }
    }
}

void send(std::string_view bytes) {
    if (bytes.empty()) return;
    if (term.fd >= 0) {
        write_fd(term.fd, bytes);
    } else if (term.sink) {
        term.sink(bytes);
    }
}

// Colours for a cell.  In line mode the PC's plain light grey on black is
// the terminal's own default colours, so ordinary output looks like any
// other command's; in screen mode every cell has its PC colours.
void set_colours(std::string& out, uint8_t attribute) {
    if (term.attribute == attribute) return;
    if (!term.screen_mode && attribute == SCREEN_DEFAULT_ATTRIBUTE) {
        out += RESET_COLOURS;
    } else {
        out += terminal_sgr(attribute);
    }
    term.attribute = attribute;
}

void put_glyph(std::string& out, uint8_t code) {
    if (term.form == Cp437Output::Utf8) {
        cp437_append_glyph(out, code);
    } else if (code < 0x20 || code == 0x7F) {
        // A terminal with a PC font still acts on control bytes.
        out += '?';
    } else {
        out += static_cast<char>(code);
    }
}

void move_to_column(std::string& out, uint8_t column) {
    out += "\x1b[" + std::to_string(column + 1) + "G";
    term.column = column;
}

// Line mode: from where the terminal's cursor stands to (column, row), by
// relative moves; going down uses index so the terminal scrolls as the
// model did.
void line_move(std::string& out, uint8_t column, uint8_t row) {
    if (row < term.row) {
        out += "\x1b[" + std::to_string(term.row - row) + "A";
    }
    for (uint8_t r = term.row; r < row; ++r) out += INDEX;
    term.row = row;
    if (column != term.column) move_to_column(out, column);
}

void sync_cursor_visibility(std::string& out) {
    int shown = screen_cursor_visible() ? 1 : 0;
    if (shown == term.cursor_shown) return;
    out += shown ? SHOW_CURSOR : HIDE_CURSOR;
    term.cursor_shown = shown;
}

uint8_t model_column() { return std::min<uint8_t>(screen.cursor_column, SCREEN_COLUMNS - 1); }
uint8_t model_row() { return std::min<uint8_t>(screen.cursor_row, SCREEN_ROWS - 1); }

void warn_if_small() {
    if (term.fd < 0 || term.warned_small) return;
    term.warned_small = true;
    winsize size{};
    if (ioctl(term.fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return;
    if (size.ws_col < SCREEN_COLUMNS || size.ws_row < SCREEN_ROWS) {
        std::fprintf(stderr,
                     "vantor: the terminal is %ux%u; the PC's screen needs 80x25 to show whole\n",
                     size.ws_col, size.ws_row);
    }
}

// Screen mode: puts the terminal's cursor on (column, row) unless it is
// there already.
void place(std::string& out, uint8_t column, uint8_t row) {
    if (term.placed && term.row == row && term.column == column) return;
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
    term.row = row;
    term.column = column;
    term.placed = true;
}

// Screen mode: draws every cell that differs from what was drawn, then
// puts the cursor where the model has it.
void draw_screen(std::string& out) {
    for (uint8_t r = 0; r < SCREEN_ROWS; ++r) {
        for (uint8_t c = 0; c < SCREEN_COLUMNS; ++c) {
            const ScreenCell& cell = screen.cells[r][c];
            if (cell == term.drawn[r][c]) continue;
            place(out, c, r);
            set_colours(out, cell.attribute);
            put_glyph(out, cell.character);
            term.drawn[r][c] = cell;
            // After the last column the terminal waits to wrap; where its
            // cursor is then depends on the terminal.
            if (c + 1 < SCREEN_COLUMNS) {
                term.column = static_cast<uint8_t>(c + 1);
            } else {
                term.placed = false;
            }
        }
    }
    place(out, model_column(), model_row());
    sync_cursor_visibility(out);
}

void enter_screen_mode(std::string& out) {
    warn_if_small();
    term.screen_mode = true;
    term.attribute = UNKNOWN;
    out += RESET_COLOURS;
    out += "\x1b[H\x1b[2J";
    term.row = 0;
    term.column = 0;
    term.placed = true;
    // The terminal is blank in its own colours; draw every cell.
    for (auto& row : term.drawn) {
        for (auto& cell : row) cell = ScreenCell{0xFF, 0xFF};
    }
}

void restore_for_exit() {
    if (term.fd < 0) return;
    std::string_view tidy = "\x1b[0m\x1b[?25h";
    write_fd(term.fd, tidy);
}

void start(Cp437Output form) {
    term.attached = true;
    term.form = form;
    term.screen_mode = false;
    term.column = model_column();
    term.row = model_row();
    term.attribute = UNKNOWN;
    term.cursor_shown = UNKNOWN;
}

}  // namespace

std::string terminal_sgr(uint8_t attribute) {
    int foreground = ANSI_OF_PC_COLOUR[attribute & 0x07] + ((attribute & 0x08) ? 90 : 30);
    int background = 40 + ANSI_OF_PC_COLOUR[(attribute >> 4) & 0x07];
    std::string sgr = "\x1b[0;" + std::to_string(foreground) + ";" + std::to_string(background);
    if (attribute & 0x80) sgr += ";5";
    return sgr + "m";
}

void terminal_attach_fd(int fd, Cp437Output form) {
    term = Terminal{};
    term.fd = fd;
    start(form);
    terminal_guard_add(restore_for_exit);
}

void terminal_attach_sink(TerminalSink sink, Cp437Output form) {
    term = Terminal{};
    term.sink = std::move(sink);
    start(form);
}

bool terminal_attached() { return term.attached; }
bool terminal_in_screen_mode() { return term.attached && term.screen_mode; }

void terminal_detach() {
    if (!term.attached) return;
    std::string out;
    out += RESET_COLOURS;
    if (term.cursor_shown != 1) out += SHOW_CURSOR;
    if (term.screen_mode) {
        // The shell's prompt goes where the model's cursor is, on a line of
        // its own.
        out += "\x1b[" + std::to_string(model_row() + 1) + ";" + std::to_string(model_column() + 1) + "H";
        if (model_column() != 0) out += "\r\n";
    } else if (term.column != 0) {
        out += "\r\n";
    }
    send(out);
    if (term.fd >= 0) terminal_guard_remove(restore_for_exit);
    term = Terminal{};
}

void terminal_notice(const std::function<void()>& write_line) {
    if (!term.attached || term.screen_mode || !screen_cursor_on_screen()) {
        write_line();
        return;
    }
    const uint8_t row = model_row();
    // The cells of the program's current line up to its last non-blank one.
    int last = -1;
    for (int c = 0; c < SCREEN_COLUMNS; ++c) {
        const uint8_t character = screen.cells[row][c].character;
        if (character != ' ' && character != 0) last = c;
    }
    std::string out;
    out += RESET_COLOURS;
    term.attribute = UNKNOWN;
    if (last >= 0 || term.column != 0) out += "\r\n";
    send(out);
    write_line();
    out.clear();
    for (int c = 0; c <= last; ++c) {
        const ScreenCell& cell = screen.cells[row][c];
        set_colours(out, cell.attribute);
        put_glyph(out, cell.character);
    }
    term.column = static_cast<uint8_t>(last + 1);
    if (term.column != model_column()) move_to_column(out, model_column());
    send(out);
}

void terminal_after_teletype(uint8_t code, uint8_t column_before, uint8_t row_before,
                             const TeletypeStep& step) {
    if (!term.attached) return;
    std::string out;
    if (term.screen_mode) {
        if (code == BEL) out += static_cast<char>(BEL);
        draw_screen(out);
        send(out);
        return;
    }
    // Line mode: the terminal's cursor is where the model's was.
    switch (code) {
    case BEL:
        out += static_cast<char>(BEL);
        break;
    case BS:
        if (column_before > 0) out += '\b';
        break;
    case LF:
        out += INDEX;
        break;
    case CR:
        out += '\r';
        break;
    default:
        if (step.wrote_cell) {
            set_colours(out, screen.cells[step.scrolled ? row_before - 1 : row_before][column_before]
                                 .attribute);
            put_glyph(out, code);
        }
        if (step.wrapped) {
            out += '\r';
            out += INDEX;
        }
        break;
    }
    term.column = model_column();
    term.row = model_row();
    send(out);
}

void terminal_after_cell_write() {
    if (!term.attached) return;
    std::string out;
    if (term.screen_mode) {
        draw_screen(out);
    } else if (screen_cursor_on_screen()) {
        line_move(out, screen.cursor_column, screen.cursor_row);
        const ScreenCell& cell = screen.cells[screen.cursor_row][screen.cursor_column];
        set_colours(out, cell.attribute);
        put_glyph(out, cell.character);
        // Back onto the cell: the BIOS leaves the cursor where it was.
        move_to_column(out, screen.cursor_column);
    }
    send(out);
}

void terminal_after_cursor_move() {
    if (!term.attached) return;
    std::string out;
    if (term.screen_mode) {
        draw_screen(out);
    } else {
        line_move(out, model_column(), model_row());
        }
    send(out);
}

void terminal_after_cursor_shape() {
    if (!term.attached) return;
    std::string out;
    sync_cursor_visibility(out);
    send(out);
}

void terminal_after_repaint() {
    if (!term.attached) return;
    std::string out;
    if (!term.screen_mode) enter_screen_mode(out);
    draw_screen(out);
    send(out);
}

}  // namespace vantor::pc
