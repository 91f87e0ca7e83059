#include "terminal/host_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/standard_output.h"
#include "terminal/terminal.h"

namespace vantor::pc {

namespace {

void write_stderr(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = write(STDERR_FILENO, rest.data(), rest.size());
        if (written > 0) {
            rest.remove_prefix(static_cast<size_t>(written));
        } else if (!(written < 0 && errno == EINTR)) {
            return;
        }
    }
}

bool same_file(int a, int b) {
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

void host_message(std::string_view text) {
    const std::string line = "vantor: " + std::string(text) + "\n";
    if (terminal_attached() && isatty(STDERR_FILENO)) {
        terminal_notice([&] { write_stderr(line); });
        return;
    }
    // Standard output and error into one file or pipe: the program's line
    // may be open there.
    if (dos_stdout_mid_line() && same_file(STDOUT_FILENO, STDERR_FILENO)) {
        write_stderr("\n" + line);
        return;
    }
    write_stderr(line);
}

}  // namespace vantor::pc
