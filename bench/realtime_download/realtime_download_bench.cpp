// Whole downloads on the wall clock over a pseudo-terminal, as a user runs
// them with a serial line: the program on the PC model in this process
// (real clock, the serial-device endpoint on the pty), vantor-modem (its
// defaults, or a preset such as the strict modem) on the pty's other side,
// straight or through the line model (tests/lines/line_model), which acts
// as a 16550 port or a class of USB-serial adapter.
//
// For each bit rate and each condition it reports:
//   line use     of each image stream, as the modem saw it: the ideal time
//                of its bytes (bytes x 10 bits / bit rate) over the time
//                from its first byte to its last
//   ahead        the most bytes in flight: bytes handed towards the far end
//                sooner than a wire at the line rate could carry them, each
//                byte taking one frame from when it was handed or when the
//                one before was carried, whichever is later (measured by a
//                tap in front of the endpoint, and where the endpoint counts
//                it too, by the endpoint at the moment of its write)
//   XOFF         pauses the modem asked for, per image
//   overruns     bytes the modem's receive buffer had no room for
//   flight       the most bytes in flight as the endpoint counts them
//   CPU          seconds of CPU this process used for the download
//   sleeps       times this process slept (voluntary context switches)
//   slip         wall time the model's clock gave up because it ran late
//   after XOFF   through the line model: the most bytes that reached the
//                modem after one of its XOFFs (and how many XOFFs)
//   outcome      the program's exit code
// Conditions:
//   quiet        nothing else done
//   pause        a second process stops this one with SIGSTOP for 100 ms,
//                eight times two seconds apart, while the images stream
//   load         one busy loop per processor for the whole download
//
// The goals: line use of at least 99.7 % at 57600 and 99.5 % at 115200
// when quiet; no overrun and no failed download in any condition; under
// 0.5 s of CPU per download at 115200; through the line model, at most 32
// bytes after an XOFF at 115200 bit/s on a 16550 port and on adapters whose
// chip obeys XON/XOFF, on one that cannot (ch340) what its latency timer
// and chip buffer force plus 16, and at 57600 half of that.  Real time: the figures move with
// the load of the machine; run it more than once and quote medians.  The
// CPU seconds are highest on a quiet machine: on a virtual machine each
// sleep and wake-up of an otherwise idle processor costs some 60 µs.
//
// Run: realtime_download_bench [--runs N] [--rates 115200,57600]
//                              [--conditions quiet,pause,load] [--modem PATH]
//                              [--lines pty,16550,ftdi,...] [--preset strict]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/clock.h"
#include "devices/line.h"
#include "machine/machine.h"
#include "line_model/line_model_log.h"
#include "lines/serial_device_endpoint.h"
#include "program/program_machine.h"
#include "program/test_hooks.h"
#include "program_records.h"

namespace fs = std::filesystem;
using namespace vantor::pc;

namespace {

constexpr double QUIET_TARGET_57600 = 0.997;
constexpr double QUIET_TARGET_115200 = 0.995;
constexpr double CPU_TARGET_SECONDS = 0.5;  // a download at 115200 bit/s
constexpr uint32_t CPU_TARGET_RATE = 115200;
constexpr int PAUSES = 8;
constexpr auto PAUSE_LENGTH = std::chrono::milliseconds(100);
constexpr auto PAUSE_SPACING = std::chrono::seconds(2);

Nanoseconds wall_ns() {
    return static_cast<Nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Sits between the UART and the endpoint and keeps the wire model of the
// header: when the wire is free again, and how many bytes it still had to
// carry at the worst moment.
class WireTap : public LineEndpoint {
public:
    explicit WireTap(StreamEndpoint& far_end) : far_end_(far_end) {}

    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override {
        const Nanoseconds now = wall_ns();
        wire_free_ = std::max(wire_free_, now) + frame_;
        const uint64_t ahead = (wire_free_ - now + frame_ - 1) / frame_;
        most_ahead_ = std::max(most_ahead_, ahead);
        far_end_.line_byte_from_pc(byte, bit_rate);
    }
    void line_settings_changed(uint32_t bit_rate, uint8_t lcr) override {
        const Nanoseconds frame = stream_frame_time(bit_rate, lcr);
        if (frame > 0) frame_ = frame;
        far_end_.line_settings_changed(bit_rate, lcr);
    }
    void line_control_changed(bool dtr, bool rts) override { far_end_.line_control_changed(dtr, rts); }
    Nanoseconds line_transmit_hold() override { return far_end_.line_transmit_hold(); }
    void line_flow_control_changed(bool active) override { far_end_.line_flow_control_changed(active); }
    // Only the bytes of the image streams count: the handshake's probe
    // and replies go at other rates, and the configuration lines later.
    void start_counting() { most_ahead_ = 0; }
    uint64_t most_ahead() const { return most_ahead_; }

private:
    StreamEndpoint& far_end_;
    Nanoseconds frame_ = line_frame_time(115200);
    Nanoseconds wire_free_ = 0;
    uint64_t most_ahead_ = 0;
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

uint64_t voluntary_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_nvcsw);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program in its own process whose first line of output names a pty:
// vantor-modem --pty, or the line model (the PC side's pty).
struct PtyProcess {
    pid_t pid = -1;
    std::string pty;
};

PtyProcess start_pty_process(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    PtyProcess m;
    m.pid = fork();
    if (m.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::_Exit(127);
    }
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') m.pty += c;
    close(out[0]);
    return m;
}

std::string modem_program = VANTOR_MODEM_EXECUTABLE;
std::string modem_preset = "default";

PtyProcess start_modem(uint32_t rate, const fs::path& dir) {
    return start_pty_process({modem_program, "--pty", "--once", "--rate", std::to_string(rate), "--preset",
                              modem_preset, "--summary", (dir / "summary.json").string(), "--log",
                              (dir / "modem.log").string()});
}

PtyProcess start_line_model(const std::string& line, const std::string& modem_pty, const fs::path& log) {
    return start_pty_process(
        {VANTOR_LINE_MODEL_EXECUTABLE, "--class", line, "--modem", modem_pty, "--log", log.string()});
}

// Stops the parent for PAUSE_LENGTH, PAUSES times, starting `first_after`
// from now.
pid_t start_pauser(std::chrono::milliseconds first_after) {
    const pid_t target = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        std::this_thread::sleep_for(first_after);
        for (int i = 0; i < PAUSES; ++i) {
            kill(target, SIGSTOP);
            std::this_thread::sleep_for(PAUSE_LENGTH);
            kill(target, SIGCONT);
            std::this_thread::sleep_for(PAUSE_SPACING);
        }
        std::_Exit(0);
    }
    return pid;
}

std::vector<pid_t> start_load() {
    std::vector<pid_t> loops;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
        loops.push_back(pid);
    }
    return loops;
}

void end_children(std::vector<pid_t>& pids) {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    pids.clear();
}

struct Figures {
    bool ran = false;
    int exit_code = -1;
    double line_use[2] = {0, 0};
    uint64_t xoff[2] = {0, 0};
    uint64_t overruns = 0;
    uint64_t most_ahead_tap = 0;
    uint64_t most_in_flight = 0;  // as the endpoint counted it
    uint64_t sleeps = 0;          // voluntary context switches
    double slipped = 0;           // seconds of wall time the model gave up
    double cpu = 0;
    double wall = 0;
    uint64_t after_xoff = 0;  // the most bytes after one XOFF (line model)
    uint64_t xoffs = 0;       // XOFFs the line model saw while an image streamed
    std::string note;
};

Figures run_download(uint32_t rate, const std::string& condition, const std::string& line) {
    Figures f;
    std::string pattern = (fs::temp_directory_path() / "vantor-rtbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        f.note = "no temporary folder";
        return f;
    }
    const fs::path dir = pattern;
    std::ofstream(dir / "jox.cfg") << "ATZ\r\nATI0\r\n";

    PtyProcess modem = start_modem(rate, dir);
    if (modem.pty.rfind("/dev/", 0) != 0) {
        f.note = "vantor-modem did not start";
        return f;
    }

    PtyProcess relay;
    std::string device = modem.pty;
    if (line != "pty") {
        relay = start_line_model(line, modem.pty, dir / "line.log");
        if (relay.pty.rfind("/dev/", 0) != 0) {
            f.note = "the line model did not start";
            return f;
        }
        device = relay.pty;
    }

    MachineSettings settings = test_machine_settings();
    settings.clock = ClockMode::Real;
    program_machine_reset(settings);
    dos_stdout_capture(false);
    reset_program_records();
    dos_set_current_directory(dir.string());
    keys_end();
    LineOpenFailure failure;
    std::unique_ptr<SerialDeviceEndpoint> endpoint = serial_device_endpoint_open(device, failure);
    if (!endpoint) {
        f.note = failure.message;
        return f;
    }
    WireTap tap(*endpoint);
    line_attach(&tap);

    std::vector<pid_t> helpers;
    if (condition == "load") helpers = start_load();
    // The pauses fall into the code image: it starts some 10 s in.
    if (condition == "pause") helpers.push_back(start_pauser(std::chrono::milliseconds(12000)));

    const std::string rate_option = "/B=" + std::to_string(rate);
    const double cpu_start = cpu_seconds();
    const uint64_t sleeps_start = voluntary_switches();
    const auto wall_start = std::chrono::steady_clock::now();
    tap.start_counting();
    f.exit_code = run_vantor({"/Q", rate_option}).exit_code;
    f.cpu = cpu_seconds() - cpu_start;
    f.sleeps = voluntary_switches() - sleeps_start;
    f.slipped = static_cast<double>(clock_slipped()) / NANOSECONDS_PER_SECOND;
    f.most_in_flight = endpoint->most_in_flight();
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    f.most_ahead_tap = tap.most_ahead();
    end_children(helpers);
    line_attach(nullptr);
    endpoint.reset();

    int status = 0;
    if (relay.pid > 0) {
        kill(relay.pid, SIGTERM);
        waitpid(relay.pid, &status, 0);
        const std::vector<uint64_t> counts = line_model::bytes_after_each_xoff(line_model::read_log(dir / "line.log"));
        f.xoffs = counts.size();
        for (uint64_t c : counts) f.after_xoff = std::max(f.after_xoff, c);
    }
    for (int i = 0; i < 100 && waitpid(modem.pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (waitpid(modem.pid, &status, WNOHANG) == 0) {
        kill(modem.pid, SIGTERM);
        waitpid(modem.pid, &status, 0);
    }
    try {
        const auto summary = nlohmann::json::parse(read_text(dir / "summary.json"));
        const auto& phases = summary["sessions"].back()["phases"];
        for (size_t i = 0; i < phases.size() && i < 2; ++i) {
            f.line_use[i] = phases[i].value("line_utilisation", 0.0);
            f.xoff[i] = phases[i].value("xoff_count", uint64_t{0});
            f.overruns += phases[i].value("overruns", uint64_t{0});
        }
        f.ran = true;
    } catch (const std::exception& e) {
        f.note = std::string("no modem summary: ") + e.what();
    }
    if (f.ran && f.exit_code == 0 && f.overruns == 0) fs::remove_all(dir);
    else f.note += " (files kept in " + dir.string() + ")";
    return f;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

// The most bytes after an XOFF the goal allows on `line` at `rate` (0: no
// goal): 32 at 115200 bit/s where the kernel or the chip stops at XOFF; on
// an adapter whose chip cannot, the bytes its latency timer (4 ms) and chip
// buffer (32) force and 16; half at 57600.
uint64_t after_xoff_goal(const std::string& line, uint32_t rate) {
    uint64_t at_115200 = 0;
    if (line == "plain" || line == "16550" || line == "ftdi" || line == "ftdi-1ms" || line == "cp210x" ||
        line == "pl2303")
        at_115200 = 32;
    if (line == "ch340") at_115200 = 46 + 32 + 16;
    return rate >= 115200 ? at_115200 : at_115200 / 2;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    std::vector<uint32_t> rates = {115200, 57600};
    std::vector<std::string> conditions = {"quiet", "pause", "load"};
    std::vector<std::string> lines = {"pty"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--rates") {
            rates.clear();
            for (const auto& r : split(argv[i + 1])) rates.push_back(static_cast<uint32_t>(std::stoul(r)));
        } else if (option == "--modem") {
            modem_program = argv[i + 1];
        } else if (option == "--conditions") {
            conditions = split(argv[i + 1]);
        } else if (option == "--lines") {
            lines = split(argv[i + 1]);
        } else if (option == "--preset") {
            modem_preset = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: realtime_download_bench [--runs N] [--rates R,...] "
                                 "[--conditions quiet,pause,load] [--modem PATH] [--lines pty,16550,...] "
                                 "[--preset strict]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("Whole downloads on the wall clock over a pty against vantor-modem (preset %s); load average "
                "%.2f %.2f %.2f\n",
                modem_preset.c_str(), load[0], load[1], load[2]);
    std::printf("%-8s %7s %-6s %4s %9s %9s %5s %5s %5s %6s %6s %7s %7s %7s %7s %6s %s\n", "line", "bit/s", "cond",
                "run", "loader", "code", "XOFF", "XOFF", "ovr", "ahead", "flight", "CPU s", "sleeps", "slip s",
                "wall s", "aftXOF", "exit");
    // Each goal on its own: every run ends well; CPU at 115200 bit/s; line
    // use of each image stream when quiet.
    bool runs_good = true;
    double most_cpu = 0;
    double lowest_use[2] = {1, 1};
    bool line_use_met[2] = {true, true};
    bool cpu_measured = false;
    bool line_use_measured = false;
    bool after_xoff_met = true;
    bool after_xoff_measured = false;
    for (const std::string& line : lines)
    for (uint32_t rate : rates) {
        for (const std::string& condition : conditions) {
            std::vector<double> code_use, cpu;
            std::vector<uint64_t> ahead;
            for (int run = 1; run <= runs; ++run) {
                const Figures f = run_download(rate, condition, line);
                std::printf("%-8s %7u %-6s %4d %8.4f%% %8.4f%% %5llu %5llu %5llu %6llu %6llu %7.3f %7llu %7.3f "
                            "%7.1f %3llu/%-3llu %d %s\n",
                            line.c_str(), rate, condition.c_str(), run, 100 * f.line_use[0], 100 * f.line_use[1],
                            static_cast<unsigned long long>(f.xoff[0]),
                            static_cast<unsigned long long>(f.xoff[1]),
                            static_cast<unsigned long long>(f.overruns),
                            static_cast<unsigned long long>(f.most_ahead_tap),
                            static_cast<unsigned long long>(f.most_in_flight), f.cpu,
                            static_cast<unsigned long long>(f.sleeps), f.slipped, f.wall,
                            static_cast<unsigned long long>(f.after_xoff), static_cast<unsigned long long>(f.xoffs),
                            f.exit_code, f.note.c_str());
                std::fflush(stdout);
                runs_good = runs_good && f.ran && f.exit_code == 0 && f.overruns == 0;
                const uint64_t goal = after_xoff_goal(line, rate);
                if (goal > 0) {
                    after_xoff_measured = true;
                    after_xoff_met = after_xoff_met && f.xoffs > 0 && f.after_xoff <= goal;
                }
                if (rate == CPU_TARGET_RATE) {
                    most_cpu = std::max(most_cpu, f.cpu);
                    cpu_measured = true;
                }
                // Line use is set on the plain pty with the modem's defaults.
                if (condition == "quiet" && line == "pty" && modem_preset == "default") {
                    line_use_measured = true;
                    const double target = rate >= 115200 ? QUIET_TARGET_115200 : QUIET_TARGET_57600;
                    for (int image = 0; image < 2; ++image) {
                        lowest_use[image] = std::min(lowest_use[image], f.line_use[image]);
                        line_use_met[image] = line_use_met[image] && f.line_use[image] >= target;
                    }
                }
                code_use.push_back(f.line_use[1]);
                cpu.push_back(f.cpu);
                ahead.push_back(f.most_ahead_tap);
            }
            std::printf("%-8s %7u %-6s median: code %.4f%%, ahead %llu bytes, CPU %.3f s\n",
                        line.c_str(), rate, condition.c_str(), 100 * median(code_use),
                        static_cast<unsigned long long>(median(ahead)), median(cpu));
            std::fflush(stdout);
        }
    }
    const bool cpu_met = most_cpu < CPU_TARGET_SECONDS;
    std::printf("goals: no overrun and no failure in any run: %s\n", runs_good ? "met" : "NOT met");
    // A goal no run measured is said so, not called met.
    if (cpu_measured)
        std::printf("       CPU < %.1f s at %u bit/s: %s (most %.3f s)\n", CPU_TARGET_SECONDS, CPU_TARGET_RATE,
                    cpu_met ? "met" : "NOT met", most_cpu);
    else
        std::printf("       CPU < %.1f s at %u bit/s: not measured (no run at that rate)\n", CPU_TARGET_SECONDS,
                    CPU_TARGET_RATE);
    if (line_use_measured)
        std::printf("       line use when quiet (%.1f %% at 57600, %.1f %% at 115200): loader %s (lowest "
                    "%.4f %%), code %s (lowest %.4f %%)\n",
                    100 * QUIET_TARGET_57600, 100 * QUIET_TARGET_115200, line_use_met[0] ? "met" : "NOT met",
                    100 * lowest_use[0], line_use_met[1] ? "met" : "NOT met", 100 * lowest_use[1]);
    else
        std::printf("       line use when quiet: not measured (no quiet run on the pty with the modem's defaults)\n");
    if (after_xoff_measured)
        std::printf("       bytes after XOFF within each line's goal: %s\n", after_xoff_met ? "met" : "NOT met");
    const bool met = runs_good && cpu_met && line_use_met[0] && line_use_met[1] && after_xoff_met;
    return met ? 0 : 1;
}
