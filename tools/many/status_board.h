// What vantor-many shows while its ports run, and the table at the end.
//
// On a terminal every port has one line that is redrawn in place (the
// cursor goes back up over the board); elsewhere a plain line is printed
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

class StatusBoard {
public:
    StatusBoard(std::FILE* out, bool live) : out_(out), live_(live) {}

    void show(const std::vector<std::unique_ptr<PortRun>>& ports);
    // A message of vantor-many's own, kept clear of the live board.
    void say(const std::vector<std::unique_ptr<PortRun>>& ports, const std::string& message);

private:
    void erase_board();

    std::FILE* out_;
    bool live_;
    size_t lines_drawn_ = 0;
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
