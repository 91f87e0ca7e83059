// Eight ports at once against one: the wall time of a vantor-many run over
// N pseudo-terminals, each with a vantor-modem of its own at 115200 bit/s
// with the modem's default timings, for N = 1 and N = 8 (or the counts
// given on the command line).  Each port's work is its line time, so on a
// machine with the cores for it eight ports should take about as long as
// one.
//
//     many_ports_bench [N ...]
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Seconds for one vantor-many run over `count` ports, or a negative value
// when a port did not flash.
double run_ports(size_t count, const fs::path& dir) {
    std::vector<std::unique_ptr<ChildProcess>> modems;
    std::vector<std::string> ports;
    for (size_t i = 0; i < count; ++i) {
        modems.push_back(std::make_unique<ChildProcess>(ChildProcess::Setup{
            {VANTOR_MODEM_EXECUTABLE, "--pty", "--once", "--rate", "115200", "--log",
             (dir / ("modem" + std::to_string(i) + ".log")).string()},
            {},
            ""}));
        if (!modems.back()->wait_for_output("\n", 10s)) return -1;
        const std::string& out = modems.back()->out();
        ports.push_back("serial:" + out.substr(0, out.find('\n')));
    }
    ChildProcess::Setup many{{VANTOR_MANY_EXECUTABLE}, {}, dir.string()};
    many.argv.insert(many.argv.end(), ports.begin(), ports.end());
    many.argv.insert(many.argv.end(), {"--", "/B=11"});
    const auto started = std::chrono::steady_clock::now();
    ChildProcess run(many);
    if (!run.wait_for_exit(600s)) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (auto& modem : modems) {
        if (!modem->wait_for_exit(10s)) modem->kill_now(SIGTERM);
    }
    if (run.exit_code() != 0) {
        std::fprintf(stderr, "%s", run.out().c_str());
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::stoul(argv[i]));
    if (counts.empty()) counts = {1, 8};
    ScratchFolder scratch("vantor-many-bench");
    const fs::path dir = scratch.path();
    double first = 0;
    for (size_t count : counts) {
        const double seconds = run_ports(count, dir);
        if (seconds < 0) {
            std::printf("%zu ports: a port did not flash (files in %s)\n", count, dir.c_str());
            scratch.keep();
            return 1;
        }
        if (first == 0) first = seconds;
        std::printf("%zu port%s: %.1f s, %.3f x the time of %zu\n", count, count == 1 ? "" : "s", seconds,
                    seconds / first, counts[0]);
    }
    return 0;
}
