// Instructions per byte sent by VANTOR.EXE, and the slowest PC that keeps
// the line full at 115200 bit/s.
//
// Bochs runs the QEMU stand's boot loader in place of DOS on a PC of a
// fixed instruction rate (`cpu: ips=N`), with its own BIOS, and logs every
// UART register access with its tick (one tick per instruction).  COM2 is
// a pseudo-terminal of vantor-modem (`--pty`), with a receive buffer deep
// enough that it never pauses the program with XOFF.  The figures come
// from the log, in emulated time only:
//   - instructions per byte: the ticks between two THR writes in the code
//     stream (median and mean over a window of it), on a PC slow enough
//     that the program, not the line, sets the pace;
//   - the slowest rate that keeps at least 99.5 % of the line busy:
//     0.995 x mean x 11520 bytes per second (a byte of 8N1 at 115200 takes
//     10 bits; the program's work per byte must fit in 1/0.995 of it);
//   - the line use measured at that rate by a second run, as a check.
// Goal: at most 100 instructions per byte, so that 115200 stays busy from
// about 1.2 million instructions per second.
//
// Run: bochs_per_byte [--ips N] [--window BYTES] [--check-ips N | --no-check] [--exe FILE]
//   --ips N        the measuring PC's rate (default 1000000)
//   --window N     code-stream bytes measured (default 20000, after 1000)
//   --check-ips N  the rate of the second run (default: the computed slowest)
//   --exe FILE     another VANTOR.EXE (default: the build's)
// Bochs (Debian's bochs, bochsbios, vgabios) runs as the stands run it
// (tests/pcs), on the same boot loader and disk image, with its serial
// trace on; this program ends it once the trace holds what it measures.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.h"
#include "stand_run.h"

namespace fs = std::filesystem;

namespace {

constexpr double LINE_BYTES_PER_SECOND = 115200.0 / 10.0;
constexpr double LINE_SHARE = 0.995;
constexpr uint16_t COM2 = 0x2F8;
constexpr uint64_t SKIP_BYTES = 1000;

struct Options {
    uint64_t ips = 1000000;
    uint64_t window = 20000;
    std::optional<uint64_t> check_ips;
    bool check = true;
    std::string exe = VANTOR_EXE;
};

pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = open("/dev/null", O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The modem's pseudo-terminal, from the first line it prints.
std::string wait_for_pty(const fs::path& out) {
    for (int i = 0; i < 100; ++i) {
        std::string text = read_file(out);
        size_t at = text.find("/dev/pts/");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            return text.substr(at, text.find_first_of(" \r\n", at) - at);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Ticks of the THR writes to COM2 (DLAB clear), in log order.
std::vector<uint64_t> thr_write_ticks(const std::string& log) {
    std::vector<uint64_t> ticks;
    bool dlab = false;
    char thr[32], lcr[32];
    std::snprintf(thr, sizeof thr, "address: 0x%04x = ", COM2);
    std::snprintf(lcr, sizeof lcr, "address: 0x%04x = ", COM2 + 3);
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("com2 register write") == std::string::npos) continue;
        if (line.find(lcr) != std::string::npos) {
            dlab = (std::stoul(line.substr(line.rfind("0x")), nullptr, 16) & 0x80) != 0;
        } else if (line.find(thr) != std::string::npos && !dlab) {
            ticks.push_back(std::stoull(line.substr(0, line.find_first_not_of("0123456789"))));
        }
    }
    return ticks;
}

// The code stream: the first run of THR writes, without a pause of a
// tenth of a second, that is longer than the window.  The loader's 9418
// bytes are shorter.
std::optional<std::vector<uint64_t>> code_stream_window(const std::vector<uint64_t>& ticks, uint64_t ips,
                                                        uint64_t window) {
    const uint64_t pause = ips / 10;
    size_t start = 0;
    for (size_t i = 1; i <= ticks.size(); ++i) {
        if (i == ticks.size() || ticks[i] - ticks[i - 1] > pause) {
            if (i - start >= SKIP_BYTES + window + 1) {
                return std::vector<uint64_t>(ticks.begin() + start + SKIP_BYTES,
                                             ticks.begin() + start + SKIP_BYTES + window + 1);
            }
            start = i;
        }
    }
    return std::nullopt;
}

struct Measured {
    bool ok = false;
    std::string problem;
    double median = 0, mean = 0, line_use = 0;
};

Measured measure(const Options& o, uint64_t ips) {
    Measured m;
    ScratchFolder folder("vantor-bochs-bench");
    folder.keep();  // until the measurement is made: a failed one leaves its files for a look
    const fs::path dir = folder.path();
    pid_t modem = spawn({VANTOR_MODEM, "--pty", "--once", "--rate", "115200", "--buffer", "65536", "--xoff-at",
                         "60000", "--xon-at", "1000", "--erase-time", "200ms", "--gap", "30s"},
                        dir / "modem.out", dir / "modem.err");
    std::string pty = wait_for_pty(dir / "modem.out");
    if (pty.empty()) {
        m.problem = "vantor-modem gave no pseudo-terminal: " + read_file(dir / "modem.err");
        stop(modem);
        return m;
    }
    // The stands' Bochs PC, at this instruction rate and with its serial
    // trace; the run is ended here, once the trace holds the window.
    pcs::StandRun run;
    run.machine = pcs::StandMachine::bochs;
    run.program = o.exe;
    run.arguments = "/P /B=115200";
    run.modem_pty = pty;
    run.bochs_instructions_per_second = static_cast<long>(ips);
    run.bochs_serial_trace = true;
    {
        std::ofstream disk(dir / "disk.img", std::ios::binary);
        disk << pcs::stand_disk_image(run);
        std::ofstream(dir / "bochsrc") << pcs::bochs_configuration(run, dir);
    }
    pcs::write_bochs_commands(dir);
    std::vector<std::string> arguments = pcs::bochs_arguments(dir);
    pid_t bochs = spawn(arguments, dir / "bochs.out", dir / "bochs.err");
    std::optional<std::vector<uint64_t>> window;
    for (int seconds = 0; seconds < 240 && !window; seconds += 2) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        window = code_stream_window(thr_write_ticks(read_file(dir / "bochs.log")), ips, o.window);
        if (waitpid(bochs, nullptr, WNOHANG) == bochs) break;
    }
    stop(bochs);
    stop(modem);
    if (!window) {
        m.problem = "no code stream of " + std::to_string(SKIP_BYTES + o.window) + " bytes in " +
                    (dir / "bochs.log").string();
        return m;
    }
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < window->size(); ++i) gaps.push_back((*window)[i] - (*window)[i - 1]);
    const double span = static_cast<double>(window->back() - window->front());
    m.mean = span / gaps.size();
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    m.median = static_cast<double>(gaps[gaps.size() / 2]);
    m.line_use = gaps.size() * (static_cast<double>(ips) / LINE_BYTES_PER_SECOND) / span;
    m.ok = true;
    folder.remove();
    return m;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> uint64_t { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0; };
        if (a == "--ips") o.ips = value();
        else if (a == "--window") o.window = value();
        else if (a == "--check-ips") o.check_ips = value();
        else if (a == "--no-check") o.check = false;
        else if (a == "--exe" && i + 1 < argc) o.exe = argv[++i];
        else return false;
    }
    return o.ips > 0 && o.window > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bochs_per_byte [--ips N] [--window BYTES] [--check-ips N | --no-check] [--exe FILE]\n");
        return 2;
    }
    Measured m = measure(o, o.ips);
    if (!m.ok) {
        std::fprintf(stderr, "bochs_per_byte: %s\n", m.problem.c_str());
        return 1;
    }
    const double slowest = LINE_SHARE * m.mean * LINE_BYTES_PER_SECOND;
    std::printf("%s on Bochs at %llu instructions/s, code stream at 115200 bit/s, %llu bytes:\n",
                o.exe.c_str(), static_cast<unsigned long long>(o.ips), static_cast<unsigned long long>(o.window));
    std::printf("  instructions per byte sent: median %.0f, mean %.1f (goal: at most 100)\n", m.median, m.mean);
    std::printf("  line use at this rate: %.1f %%\n", 100.0 * m.line_use);
    std::printf("  slowest rate for %.1f %% of the line: %.2f million instructions/s\n", 100.0 * LINE_SHARE,
                slowest / 1e6);
    if (o.check) {
        const uint64_t ips = o.check_ips ? *o.check_ips : static_cast<uint64_t>(slowest + 0.5);
        Measured c = measure(o, ips);
        if (!c.ok) {
            std::fprintf(stderr, "bochs_per_byte: the check run: %s\n", c.problem.c_str());
            return 1;
        }
        std::printf("  check at %.2f million instructions/s: line use %.2f %%, median %.0f instructions per byte\n",
                    ips / 1e6, 100.0 * c.line_use, c.median);
    }
    return 0;
}
