// What vantor-many shows while its ports run, and the table at the end.
//
// On a terminal every port has one line that is redrawn in place (the
// cursor goes back up over the board).  Each line is cut short of the
// terminal's width, read at every redraw, so that none wraps; a board is
// erased by the rows its lines take at the width the terminal has then,
// which also holds after the terminal was made narrower and wrapped them;
// and no more lines are drawn than the screen has rows.  Elsewhere a plain line is printed
// whenever a port's phase changes, every tenth of an image, and when a
// port ends, so a log reads top to bottom.
#ifndef VANTOR_MANY_STATUS_BOARD_H
#define VANTOR_MANY_STATUS_BOARD_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "many/port_run.h"

namespace vantor::many {

struct TerminalSize {
    size_t columns = 80;  // when the output says nothing of its size
    size_t rows = 24;
};

class StatusBoard {
public:
    StatusBoard(std::FILE* out, bool live) : out_(out), live_(live) {}

    void show(const std::vector<std::unique_ptr<PortRun>>& ports);
    // A message of vantor-many's own, kept clear of the live board.
    void say(const std::vector<std::unique_ptr<PortRun>>& ports, const std::string& message);

private:
    void erase_board();
    TerminalSize terminal_size() const;

    std::FILE* out_;
    bool live_;
    // The columns of each line of the board on the screen.
    std::vector<size_t> drawn_columns_;
    std::vector<std::string> last_plain_;
};

// One port's line: port, phase, percent of the image, bytes per second,
// status.
std::string port_line(const PortRun& port, size_t name_width);

// The final table, one row per port with its exit code and status, and a
// closing line that names the ports that failed.
void print_final_table(std::FILE* out, const std::vector<std::unique_ptr<PortRun>>& ports);

}  // namespace vantor::many

#endif
