// Runs vantor-modem as a child process for the tests, and a small scripted
// client that talks to it through a descriptor (a TCP socket or a pty).
#ifndef VANTOR_TESTS_MODEM_MODEM_PROCESS_H
#define VANTOR_TESTS_MODEM_MODEM_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ModemProcess {
public:
    // Starts the program with these arguments; its stdout is read through
    // a pipe, its stderr goes to a file in `directory`.
    ModemProcess(const std::string& directory, const std::vector<std::string>& arguments);
    ~ModemProcess();

    // The first line the program printed on stdout (the pty's path).
    std::string read_stdout_line(int timeout_ms = 5000);
    // Waits for a file to appear with content (the port file).
    static std::string wait_for_file(const std::string& path, int timeout_ms = 5000);

    void signal(int number);
    // The exit code, or nothing if it did not end in time.
    std::optional<int> wait(int timeout_ms = 5000);
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::string stderr_path_;
    std::optional<int> status_;
};

// A client on a descriptor, with reads that wait a bounded time.
class LineClient {
public:
    explicit LineClient(int fd) : fd_(fd) {}
    ~LineClient();
    static int connect_tcp(uint16_t port);
    static int open_pty(const std::string& path);

    void write(const std::vector<uint8_t>& bytes);
    void write(const std::string& text);
    // Reads until `count` bytes have come or the time is up.
    std::vector<uint8_t> read(size_t count, int timeout_ms = 5000);
    // Reads until the text has come (or the time is up); returns all read.
    std::string read_until(const std::string& text, int timeout_ms = 5000);
    // True when the other end closed the connection within the time.
    bool wait_closed(int timeout_ms = 5000);
    // Streams an image, obeying XOFF/XON, and returns the first byte from
    // the modem that is neither (a report or the verdict), or nothing.
    std::optional<uint8_t> stream(const std::vector<uint8_t>& image, uint32_t bit_rate, int timeout_ms = 30000);
    void close();

private:
    int fd_;
};

#endif
