#include "many/status_board.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace vantor::many {
namespace {

size_t name_width_of(const std::vector<std::unique_ptr<PortRun>>& ports) {
    size_t width = 4;
    for (const auto& port : ports) width = std::max(width, port->target().name.size());
    return width;
}

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string phase_of(const PortRun& port) {
    switch (port.state()) {
    case PortState::Waiting: return "waiting";
    case PortState::NotStarted: return "not started";
    case PortState::Ended: return port.exit_code() == 0 ? "done" : "failed";
    case PortState::Running: break;
    }
    return port.progress().phase;
}

int percent_of(const PortRun& port) {
    const ProgressReport& progress = port.progress();
    if (progress.total == 0) return -1;
    return static_cast<int>(100 * std::min(progress.sent, progress.total) / progress.total);
}

// Columns a text takes: every byte but UTF-8's continuation bytes.
size_t columns_of(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The text cut to `columns`, never inside a UTF-8 sequence.
std::string cut_to(const std::string& text, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == columns) return text.substr(0, i);
    }
    return text;
}

// Rows a line of `columns` takes on a terminal `width` wide.
size_t rows_of(size_t columns, size_t width) { return columns == 0 ? 1 : (columns + width - 1) / width; }

}  // namespace

std::string port_line(const PortRun& port, size_t name_width) {
    char middle[64];
    const int percent = percent_of(port);
    const std::string phase = phase_of(port);
    if (port.state() == PortState::Running && percent >= 0) {
        std::snprintf(middle, sizeof middle, "%-9s %3d%% %7.0f B/s", phase.c_str(), percent,
                      port.stream_bytes_per_second());
    } else {
        std::snprintf(middle, sizeof middle, "%-9s %4s %11s", phase.c_str(), "", "");
    }
    std::string line = padded(port.target().name, name_width) + "  " + middle;
    const std::string status = port.status_text();
    if (!status.empty()) line += "  " + status;
    return line;
}

TerminalSize StatusBoard::terminal_size() const {
    winsize size{};
    TerminalSize found;
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        found.columns = size.ws_col;
        found.rows = size.ws_row;
    }
    return found;
}

void StatusBoard::erase_board() {
    // Up over the board, clearing to the end of the screen.  The rows are
    // counted at the width the terminal has now: a terminal made narrower
    // since may have wrapped the board's lines onto more rows.
    const size_t width = std::max<size_t>(terminal_size().columns, 1);
    size_t rows = 0;
    for (size_t columns : drawn_columns_) rows += rows_of(columns, width);
    if (rows > 0) std::fprintf(out_, "\x1b[%zuF\x1b[J", rows);
    drawn_columns_.clear();
}

void StatusBoard::show(const std::vector<std::unique_ptr<PortRun>>& ports) {
    const size_t width = name_width_of(ports);
    if (live_) {
        erase_board();
        // Each line short of the last column, so none wraps; no more lines
        // than the screen holds, so the cursor can always go back up over
        // them.
        const TerminalSize size = terminal_size();
        const size_t columns = std::max<size_t>(size.columns, 2) - 1;
        const size_t room = size.rows > 2 ? size.rows - 2 : 1;
        std::vector<std::string> lines;
        for (const auto& port : ports) lines.push_back(port_line(*port, width));
        if (lines.size() > room) {
            const size_t more = lines.size() - (room - 1);
            lines.resize(room - 1);
            lines.push_back("... and " + std::to_string(more) + " more ports");
        }
        for (const std::string& line : lines) {
            const std::string shown = cut_to(line, columns);
            std::fprintf(out_, "%s\x1b[K\n", shown.c_str());
            drawn_columns_.push_back(columns_of(shown));
        }
        std::fflush(out_);
        return;
    }
    last_plain_.resize(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortRun& port = *ports[i];
        if (port.state() == PortState::Waiting) continue;
        // What a plain line is printed for: the phase, the tenth of the
        // image and, once ended, the status.
        const int percent = percent_of(port);
        const std::string key = phase_of(port) + "/" + std::to_string(percent < 0 ? -1 : percent / 10) +
                                (port.state() == PortState::Running ? "" : port.status_text());
        if (key == last_plain_[i]) continue;
        last_plain_[i] = key;
        std::fprintf(out_, "%s\n", port_line(port, width).c_str());
    }
    std::fflush(out_);
}

void StatusBoard::say(const std::vector<std::unique_ptr<PortRun>>& ports, const std::string& message) {
    if (live_) erase_board();
    std::fprintf(out_, "%s\n", message.c_str());
    if (live_) show(ports);
    std::fflush(out_);
}

void print_final_table(std::FILE* out, const std::vector<std::unique_ptr<PortRun>>& ports) {
    const size_t width = name_width_of(ports);
    std::fprintf(out, "\n%s  exit  status\n", padded("port", width).c_str());
    std::string failed;
    size_t failures = 0;
    for (const auto& port : ports) {
        const bool ended = port->state() == PortState::Ended;
        const std::string code = ended ? std::to_string(port->exit_code()) : "-";
        std::fprintf(out, "%s  %4s  %s\n", padded(port->target().name, width).c_str(), code.c_str(),
                     port->status_text().c_str());
        if (!ended || port->exit_code() != 0) {
            failed += (failures++ ? ", " : "") + port->target().name;
        }
    }
    if (failures == 0) {
        std::fprintf(out, "all %zu ports flashed\n", ports.size());
    } else {
        std::fprintf(out, "%zu of %zu ports failed: %s\n", failures, ports.size(), failed.c_str());
    }
    std::fflush(out);
}

}  // namespace vantor::many
