// vantor-many's live board on a terminal: run on a pseudo-terminal whose
// output goes through a small model of a terminal (wrapping at its width,
// rewrapping its lines when it is made narrower, as most terminals do, and
// keeping what scrolls off the top), so that what a user would see and
// find in the scrollback can be read back line by line.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The rows of a terminal, the scrollback first; a row that a long line
// wrapped onto is marked as a continuation, so that a resize can join and
// rewrap it.
class TerminalModel {
public:
    TerminalModel(size_t columns, size_t rows) : columns_(columns), rows_(rows) { lines_.push_back({}); }

    void feed(const std::string& bytes) {
        for (char c : bytes) take(static_cast<unsigned char>(c));
    }

    // Made `columns` wide: every line rewrapped at the new width.
    void resize(size_t columns) {
        std::vector<std::string> logical;
        size_t cursor_logical = 0, cursor_offset = 0;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (i == 0 || !lines_[i].continued) logical.push_back("");
            if (i == cursor_row_) {
                cursor_logical = logical.size() - 1;
                cursor_offset = logical.back().size() + cursor_column_;
            }
            logical.back() += lines_[i].text;
        }
        columns_ = columns;
        lines_.clear();
        for (size_t l = 0; l < logical.size(); ++l) {
            const std::string& text = logical[l];
            size_t start = 0;
            do {
                if (l == cursor_logical && cursor_offset >= start &&
                    (cursor_offset < start + columns || start + columns >= text.size())) {
                    cursor_row_ = lines_.size();
                    cursor_column_ = std::min(cursor_offset - start, columns - 1);
                }
                lines_.push_back({text.substr(start, columns), start > 0});
                start += columns;
            } while (start < text.size());
        }
        pending_wrap_ = false;
    }

    // Every row, the scrollback's first, without trailing blanks.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const Row& row : lines_) out.push_back(row.text.substr(0, row.text.find_last_not_of(' ') + 1));
        return out;
    }

private:
    struct Row {
        std::string text;
        bool continued = false;
    };

    size_t top_of_screen() const { return lines_.size() > rows_ ? lines_.size() - rows_ : 0; }

    void line_feed() {
        if (++cursor_row_ == lines_.size()) lines_.push_back({});
    }

    void take(unsigned char c) {
        if (!escape_.empty()) {
            escape_ += static_cast<char>(c);
            if (escape_.size() >= 2 && escape_[1] == '[' && c >= 0x40 && c <= 0x7E && escape_.size() > 2) {
                control(escape_);
                escape_.clear();
            } else if (escape_.size() == 2 && escape_[1] != '[') {
                escape_.clear();
            }
            return;
        }
        if (c == 0x1B) {
            escape_ = "\x1b";
        } else if (c == '\r') {
            cursor_column_ = 0;
            pending_wrap_ = false;
        } else if (c == '\n') {
            line_feed();
            pending_wrap_ = false;
        } else if ((c & 0xC0) == 0x80) {
            // A UTF-8 continuation: part of the character before.
            if (cursor_column_ > 0 || pending_wrap_) lines_[cursor_row_].text += static_cast<char>(c);
        } else if (c >= 0x20) {
            if (pending_wrap_) {
                line_feed();
                lines_[cursor_row_].continued = true;
                cursor_column_ = 0;
                pending_wrap_ = false;
            }
            std::string& text = lines_[cursor_row_].text;
            if (text.size() <= cursor_column_) text.resize(cursor_column_ + 1, ' ');
            text[cursor_column_] = static_cast<char>(c);
            if (cursor_column_ + 1 == columns_) {
                pending_wrap_ = true;
            } else {
                ++cursor_column_;
            }
        }
    }

    void control(const std::string& sequence) {
        const char final_byte = sequence.back();
        const size_t n = sequence.size() > 3 ? std::stoul(sequence.substr(2, sequence.size() - 3)) : 1;
        pending_wrap_ = false;
        switch (final_byte) {
        case 'F':  // up n rows, to the first column; never above the screen
            cursor_row_ = std::max(top_of_screen(), cursor_row_ >= n ? cursor_row_ - n : 0);
            cursor_column_ = 0;
            break;
        case 'J':  // erase to the end of the screen
            lines_[cursor_row_].text.resize(std::min(lines_[cursor_row_].text.size(), cursor_column_));
            lines_.resize(cursor_row_ + 1);
            break;
        case 'K':  // erase to the end of the line
            lines_[cursor_row_].text.resize(std::min(lines_[cursor_row_].text.size(), cursor_column_));
            break;
        default:
            break;
        }
    }

    size_t columns_, rows_;
    std::vector<Row> lines_;
    size_t cursor_row_ = 0, cursor_column_ = 0;
    bool pending_wrap_ = false;
    std::string escape_;
};

// A vantor that tells its progress on the feed as its port names it:
// "slow" streams an image in tenths for a second and a half and succeeds;
// "fails" ends at once with a long final message and hint.
fs::path stand_in(const fs::path& folder) {
    const fs::path script = folder / "vantor";
    std::ofstream(script) << R"(#!/bin/sh
for arg in "$@"; do case $arg in --line=tcp:*) what=${arg#--line=tcp:}; what=${what%%:*} ;; esac; done
case $what in
fails)
    echo "end exit=16" >&3
    echo "message ERROR(16) Modem platform not compatible with VANTOR" >&3
    echo "hint the modem answered with platform code 0x05, which this firmware is not for" >&3
    exit 16 ;;
slow*)
    for tenth in 0 1 2 3 4 5 6 7 8 9 10; do
        echo "phase=code sent=${tenth}00 total=1000 seconds=$tenth.000" >&3
        sleep 0.15
    done
    echo "end exit=0" >&3
    echo "message Modem reports successful download!" >&3
    exit 0 ;;
esac
exit 125
)";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

struct BoardRun {
    std::vector<std::string> rows;
    int exit_code = -1;
};

// vantor-many with `ports` on a terminal `columns` wide and 24 rows; after
// `resize_after` of output the terminal is made `resized_to` wide (0: never).
BoardRun run_on_terminal(const std::vector<std::string>& ports, size_t columns, std::chrono::milliseconds resize_after,
                         size_t resized_to) {
    const ScratchFolder folder("vantor-many-board");
    const fs::path vantor = stand_in(folder.path());
    winsize size{24, static_cast<unsigned short>(columns), 0, 0};
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::vector<std::string> argv{VANTOR_MANY_EXECUTABLE, "--vantor", vantor.string()};
    argv.insert(argv.end(), ports.begin(), ports.end());
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    TerminalModel terminal(columns, 24);
    const auto start = std::chrono::steady_clock::now();
    bool resized = resized_to == 0;
    while (std::chrono::steady_clock::now() - start < 60s) {
        if (!resized && std::chrono::steady_clock::now() - start >= resize_after) {
            // The terminal rewraps what it shows, then tells the program.
            terminal.resize(resized_to);
            winsize narrower{24, static_cast<unsigned short>(resized_to), 0, 0};
            ioctl(master, TIOCSWINSZ, &narrower);
            resized = true;
        }
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program and its terminal are gone
        terminal.feed(std::string(buffer, static_cast<size_t>(n)));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return {terminal.rows(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The board's rows: those before the final table that start with a port.
std::vector<std::string> board_rows(const std::vector<std::string>& rows) {
    std::vector<std::string> board;
    for (const std::string& row : rows) {
        if (row.rfind("port ", 0) == 0) break;  // the final table's heading
        if (!row.empty()) board.push_back(row);
    }
    return board;
}

TEST(ManyBoard, OneRowPerPortAtEightyColumnsAndAfterTheTerminalIsMadeNarrower) {
    const std::vector<std::string> ports{"tcp:slow-a:1", "tcp:fails:2", "tcp:slow-b:3", "tcp:slow-c:4"};
    struct Case {
        const char* what;
        size_t columns;
        std::chrono::milliseconds resize_after;
        size_t resized_to;
    };
    const Case cases[] = {
        {"80 columns", 80, 0ms, 0},
        {"80 columns made 50 mid-run", 80, 700ms, 50},
        {"120 columns made 80 mid-run", 120, 700ms, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BoardRun run = run_on_terminal(ports, c.columns, c.resize_after, c.resized_to);
        EXPECT_EQ(run.exit_code, 1);
        const std::vector<std::string> board = board_rows(run.rows);
        std::string shown;
        for (const std::string& row : run.rows) shown += row + "\n";
        // The board as it stood last, once: one row per port, in order,
        // none wrapped, the ended ports with their status.
        ASSERT_EQ(board.size(), ports.size()) << shown;
        const size_t width = c.resized_to ? c.resized_to : c.columns;
        for (size_t i = 0; i < ports.size(); ++i) {
            EXPECT_EQ(board[i].rfind(ports[i] + "  ", 0), 0u) << shown;
            EXPECT_LT(board[i].size(), width) << board[i];
        }
        EXPECT_NE(board[1].find("failed"), std::string::npos) << shown;
        EXPECT_NE(board[0].find("done"), std::string::npos) << shown;
        // The final table follows the board.
        EXPECT_NE(shown.find("  exit  status\n"), std::string::npos) << shown;
    }
}

}  // namespace
