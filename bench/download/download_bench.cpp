// How well a whole download uses the line, and what one costs to simulate.
//
// Runs the program in-process on the PC model against the emulated modem
// with its default settings (which pace each image with XOFF/XON a few
// times), once per standard bit rate.  For each phase's image stream the
// utilisation is the ideal time, bytes x 10 bits / bit rate, against the
// time on the line from the first byte's start bit to the last byte's stop
// bit, as a tap on the line saw it.  Target: at least 99.5 % in every phase
// at every rate.
//
// Then the host CPU time of one simulated full download at 57600 bit/s
// (the default settings, quiet), the best of several runs.  Target: under
// 0.5 s.
//
// Run: download_bench
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "devices/line.h"
#include "program/program_machine.h"
#include "lines/modem_endpoint.h"
#include "payload/image.h"
#include "payload/image_crc.h"
#include "base/console.h"
#include "base/link_settings.h"
#include "base/run_state.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"
#include "program/test_hooks.h"
#include "program_records.h"

using namespace vantor::pc;
using namespace vantor::modem;

namespace {

constexpr double UTILISATION_TARGET_PERCENT = 99.5;
constexpr double CPU_TARGET_SECONDS = 0.5;
constexpr int CPU_RUNS = 5;

// Notes when each byte towards the modem ended, and passes it on.
class LineTap : public LineEndpoint {
public:
    explicit LineTap(LineEndpoint& far_end) : far_end_(far_end) {}
    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override {
        times.push_back(clock_now());
        far_end_.line_byte_from_pc(byte, bit_rate);
    }
    std::vector<Nanoseconds> times;

private:
    LineEndpoint& far_end_;
};

uint32_t loader_length() { return LOADER_IMAGE_LENGTH; }

uint32_t code_length() {
    uint32_t length = 0;
    for (uint16_t b = 0; b < CODE_BLOCK_COUNT; ++b) length += CODE_IMAGE[b].length;
    return length;
}

struct Download {
    int exit_code = -1;
    std::vector<Nanoseconds> times;  // every byte the PC sent, in order
    uint64_t xoff_count[2] = {0, 0};
};

Download run_download(const char* rate_option) {
    MachineSettings settings = test_machine_settings();
    program_machine_reset(settings);
    dos_stdout_capture(false);
    reset_program_records();
    std::string error;
    std::unique_ptr<ModemEndpoint> modem = modem_endpoint_create("", error);
    if (!modem) {
        std::fprintf(stderr, "download_bench: the emulated modem refused its settings: %s\n",
                     error.c_str());
        std::exit(2);
    }
    LineTap tap(*modem);
    line_attach(&tap);
    keys_end();

    Download download;
    download.exit_code = run_vantor({"/Q", rate_option}).exit_code;
    clock_run_for(20 * NANOSECONDS_PER_MILLISECOND);
    line_attach(nullptr);
    download.times = tap.times;
    const auto& phases = modem->modem().session().phases;
    for (size_t i = 0; i < phases.size() && i < 2; ++i) download.xoff_count[i] = phases[i].xoff_count;
    return download;
}

// The image streams are the last bytes before each restart: the loader's
// end where the long pause of the reset wait begins, the code image's at
// the end of the run.
double utilisation(const std::vector<Nanoseconds>& times, size_t first, size_t count, uint32_t rate) {
    const Nanoseconds frame = line_frame_time(rate);
    const Nanoseconds span = times[first + count - 1] - (times[first] - frame);
    return 100.0 * static_cast<double>(count * frame) / static_cast<double>(span);
}

// Index of the first byte of the loader stream: the wake-up, the probe and
// the three phase bytes come first (15 bytes).
constexpr size_t HANDSHAKE_BYTES = 10 + 1 + 3;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main() {
    struct Rate {
        const char* option;
        uint32_t bit_rate;
    };
    const Rate rates[] = {{"/B=9600", 9600}, {"/B=19200", 19200}, {"/B=38400", 38400},
                          {"/B=57600", 57600}, {"/B=115200", 115200}};

    std::printf("Whole downloads against the emulated modem (default settings), 8N1\n");
    std::printf("%8s  %14s  %5s  %14s  %5s\n", "bit/s", "loader stream", "XOFFs", "code stream", "XOFFs");
    bool met = true;
    for (const Rate& rate : rates) {
        const Download d = run_download(rate.option);
        if (d.exit_code != 0 || d.times.size() < 2 * HANDSHAKE_BYTES + loader_length() + code_length()) {
            std::printf("%8u  the download failed (exit code %d)\n", rate.bit_rate, d.exit_code);
            met = false;
            continue;
        }
        const double loader = utilisation(d.times, HANDSHAKE_BYTES, loader_length(), rate.bit_rate);
        const size_t code_first = d.times.size() - code_length();
        const double code = utilisation(d.times, code_first, code_length(), rate.bit_rate);
        met = met && loader >= UTILISATION_TARGET_PERCENT && code >= UTILISATION_TARGET_PERCENT;
        std::printf("%8u  %13.3f%%  %5llu  %13.3f%%  %5llu\n", rate.bit_rate, loader,
                    static_cast<unsigned long long>(d.xoff_count[0]), code,
                    static_cast<unsigned long long>(d.xoff_count[1]));
    }
    std::printf("line utilisation target %.1f %% per phase: %s\n\n", UTILISATION_TARGET_PERCENT,
                met ? "met" : "NOT met");

    double best = 1e9;
    for (int i = 0; i < CPU_RUNS; ++i) {
        const double start = cpu_seconds();
        const Download d = run_download("/B=57600");
        const double used = cpu_seconds() - start;
        if (d.exit_code != 0) {
            std::printf("the download at 57600 bit/s failed (exit code %d)\n", d.exit_code);
            return 1;
        }
        best = std::min(best, used);
    }
    const bool fast = best < CPU_TARGET_SECONDS;
    std::printf("host CPU time of one full download at 57600 bit/s: %.3f s (best of %d); target < %.1f s: %s\n",
                best, CPU_RUNS, CPU_TARGET_SECONDS, fast ? "met" : "NOT met");
    return met && fast ? 0 : 1;
}
