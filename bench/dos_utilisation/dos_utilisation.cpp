// How busy VANTOR.EXE keeps the line in DOSBox.
//
// Runs the whole download at 115200 bit/s (or the rate asked for):
// VANTOR.EXE /Q in a fresh headless DOSBox whose COM2 is joined over TCP to
// vantor-modem.  The figure is the modem's own: for the code image, the
// ideal time of its bytes on the line (bytes x 10 bits of 8N1 / bit rate)
// set against the time from its first byte to its last, as its session
// summary reports it.  Target: at least 98 % at 115200 bit/s.
//
// Two modems by default, one after the other:
//   defaults       vantor-modem as it comes: a 512-byte receive buffer that
//                  asks for a pause at 24 bytes.
//   deep buffer    8192 bytes, XOFF at 2048, XON at 512: room for the bursts
//                  in which DOSBox hands the line's bytes over when it has
//                  fallen behind the host clock, so the modem pauses the
//                  program only when its flash really is busy.
// DOSBox keeps emulated time in step with the host clock, so the figures
// are real time and depend on how busy the host is; run the bench on a
// quiet machine, and more than once.  Each XOFF/XON costs the line the
// time the XON takes to reach the emulated program, so with the modem's
// own marks the figure falls with every burst that crosses the 24-byte
// mark; the deep buffer shows what the program itself keeps up.
//
// Run: dos_utilisation [--runs N] [--rate BPS] [--txdelay MS] [-- MODEM SETTINGS...]
//   --runs N      whole downloads per modem (default 1)
//   --rate BPS    the program's /B and the modem's rate (default 115200)
//   --txdelay MS  DOSBox's transmit batching on COM2 (default 0)
//   after --, one modem with these settings instead of the two above,
//   e.g. -- --xoff-at 64
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scenario.h"

namespace {

constexpr double TARGET_PERCENT = 98.0;

struct ModemChoice {
    std::string name;
    std::vector<std::string> settings;
};

struct Options {
    int runs = 1;
    uint32_t rate = 115200;
    int tx_delay_ms = 0;
    std::vector<ModemChoice> modems = {
        {"defaults", {}},
        {"deep buffer", {"--buffer", "8192", "--xoff-at", "2048", "--xon-at", "512"}},
    };
};

bool parse_number(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long value = 0;
        if (arg == "--") {
            ModemChoice own{"own settings", std::vector<std::string>(argv + i + 1, argv + argc)};
            for (const std::string& setting : own.settings) {
                own.name += " " + setting;
            }
            options.modems = {own};
            return true;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "dos_utilisation: %s needs a value\n", arg.c_str());
            return false;
        }
        const char* next = argv[++i];
        if (arg == "--runs" && parse_number(next, 1, 100, value)) {
            options.runs = static_cast<int>(value);
        } else if (arg == "--rate" && parse_number(next, 9600, 115200, value)) {
            options.rate = static_cast<uint32_t>(value);
        } else if (arg == "--txdelay" && parse_number(next, 0, 1000, value)) {
            options.tx_delay_ms = static_cast<int>(value);
        } else {
            std::fprintf(stderr, "dos_utilisation: bad option or value: %s %s\n", arg.c_str(), next);
            return false;
        }
    }
    return true;
}

// The bench's one figure and what explains it.
struct PhaseFigures {
    double utilisation = 0;
    uint64_t xoff = 0;
    uint64_t buffer_peak = 0;
    double seconds = 0;
};

PhaseFigures figures_of(const nlohmann::json& phase) {
    PhaseFigures f;
    f.utilisation = phase.value("line_utilisation", 0.0);
    f.xoff = phase.value("xoff_count", uint64_t{0});
    f.buffer_peak = phase.value("buffer_peak", uint64_t{0});
    const nlohmann::json& timings = phase["timings"];
    if (timings.is_object() && timings["first_byte"].is_number() && timings["last_byte"].is_number()) {
        f.seconds = timings["last_byte"].get<double>() - timings["first_byte"].get<double>();
    }
    return f;
}

// Whole downloads against one modem; false when one failed.
bool measure(const Options& options, const ModemChoice& modem) {
    std::printf("modem: %s\n", modem.name.c_str());
    std::vector<double> code_figures;
    bool all_good = true;
    for (int run = 1; run <= options.runs; ++run) {
        pcs::Scenario s;
        s.arguments = "/Q /B=" + std::to_string(options.rate);
        s.rate = options.rate;
        s.modem = modem.settings;
        s.emulator_margins = false;
        s.dosbox_tx_delay_ms = options.tx_delay_ms;
        // The code image's bytes take 33.5 s at 115200 bit/s and about
        // 400 s at 9600; give it a fifth more, and a minute for the rest.
        s.time_limit = std::chrono::seconds(60 + 386407LL * 10 * 12 / 10 / options.rate);
        const pcs::ScenarioResult r = pcs::run_scenario(pcs::Backend::dosbox, s);
        const nlohmann::json& phases = r.phases();
        if (!r.finished || r.return_code != 0 || phases.size() != 2) {
            all_good = false;
            std::printf("  run %d: the download failed\n%s\n", run, r.describe().c_str());
            continue;
        }
        const PhaseFigures loader = figures_of(phases[0]);
        const PhaseFigures code = figures_of(phases[1]);
        code_figures.push_back(code.utilisation * 100.0);
        std::printf("  run %d: code image %.2f %% (%.2f s on the line, %llu XOFF, buffer peak %llu); "
                    "loader %.2f %% (%llu XOFF)\n",
                    run, code.utilisation * 100.0, code.seconds, static_cast<unsigned long long>(code.xoff),
                    static_cast<unsigned long long>(code.buffer_peak), loader.utilisation * 100.0,
                    static_cast<unsigned long long>(loader.xoff));
        std::fflush(stdout);
    }
    if (!code_figures.empty()) {
        std::sort(code_figures.begin(), code_figures.end());
        const double lowest = code_figures.front();
        const double median = code_figures[code_figures.size() / 2];
        std::printf("  line utilisation of the code image stream (%s): lowest %.2f %%, median %.2f %% "
                    "of %zu run(s); target %.1f %%: %s\n",
                    modem.name.c_str(), lowest, median, code_figures.size(), TARGET_PERCENT,
                    lowest >= TARGET_PERCENT ? "met" : "not met");
    }
    std::fflush(stdout);
    return all_good;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: dos_utilisation [--runs N] [--rate BPS] [--txdelay MS] [-- MODEM SETTINGS...]\n");
        return 2;
    }
    std::printf("VANTOR.EXE in DOSBox against vantor-modem at %u bit/s, DOSBox txdelay %d ms\n",
                static_cast<unsigned>(options.rate), options.tx_delay_ms);
    bool all_good = true;
    for (const ModemChoice& modem : options.modems) {
        all_good = measure(options, modem) && all_good;
    }
    return all_good ? 0 : 1;
}
