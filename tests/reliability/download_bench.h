// One PC and one modem on its COM 2 line, kept for several runs of the
// program in a row, the way a user at a desk runs VANTOR, sees it fail, and
// types the command again: the machine, the modem and virtual time carry on
// from one run to the next; only the program is loaded afresh (its records
// back to their load values, reset_program_records).
//
// Every run is checked for what the program promises whatever happens on
// the line: it ends (within a bound of virtual time), the interrupt vector
// table and the 8259 mask are as they were before it started, a key typed
// while the modem is being programmed never reaches the BIOS, and the
// keyboard reaches the BIOS again afterwards.
#ifndef VANTOR_TESTS_RELIABILITY_DOWNLOAD_BENCH_H
#define VANTOR_TESTS_RELIABILITY_DOWNLOAD_BENCH_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "program/program_runner.h"
#include "devices/line.h"
#include "lines/modem_endpoint.h"
#include "serial/hw.h"

using namespace vantor::pc;
using namespace vantor::modem;

// One BIOS timer tick in virtual nanoseconds (65536 / 1193182 s).
constexpr double BENCH_TICK_NS = 65536.0 * 1e9 / 1193182.0;

// No run may take longer than this in virtual time.  The longest legitimate
// run is a whole download at the slowest rate with every wait of the
// protocol drawn out to its bound (about five minutes at 9600 bit/s plus
// the two-minute erase bound twice); beyond this the program has hung.
constexpr Nanoseconds BENCH_RUN_BOUND = 15 * 60 * NANOSECONDS_PER_SECOND;

// What a user does between two runs: reads the message, types the command
// again.  Long enough for a modem that went deaf or hung up to notice the
// quiet line and listen again.
constexpr Nanoseconds BENCH_USER_PAUSE = 20 * NANOSECONDS_PER_SECOND;

// The parts of the machine the program borrows and must give back.
struct MachineState {
    std::array<FarPointer, 256> vectors{};
    uint8_t pic_mask = 0;
    bool interrupts_enabled = false;

    // "" when equal, else what differs ("vector 0Bh 1A2B:0100, was F000:E1C0").
    std::string differences_from(const MachineState& before) const;
};
MachineState machine_state_now();

// When the bench types a key during a run: after the settle pause, well
// inside the download of every run that gets as far as the modem.
constexpr Nanoseconds BENCH_KEY_DURING_RUN = 1500 * NANOSECONDS_PER_MILLISECOND;

struct BenchRun {
    ProgramOutcome outcome;
    std::string output;         // standard output as written
    Nanoseconds started = 0;
    Nanoseconds ended = 0;
    std::string machine_changes;  // "" when the machine was given back whole
    bool keyboard_released = false;
    // The bench's key was typed while the program ran, and got into the
    // BIOS's buffer.
    bool key_typed = false;
    bool key_leaked = false;

    double seconds() const { return static_cast<double>(ended - started) / 1e9; }
    // The run kept every promise that does not depend on the outcome.
    bool well_behaved() const {
        return !outcome.timed_out && machine_changes.empty() && keyboard_released && !key_leaked;
    }
    // The last line of the output, without its line end.
    std::string last_message() const;
};

// Where each byte of the carried code image lands in the modem's flash, and
// what a flash holding exactly the carried firmware reads: erased
// everywhere else.  The two bytes of the lower region's check word are the
// modem's own (it writes them after a good code phase) and are not compared.
const std::vector<uint8_t>& bench_expected_flash();
// "" when the flash holds exactly the carried firmware, else the first
// differing addresses and how many differ.
std::string bench_flash_differences(const std::vector<uint8_t>& flash);

// The carried images as plain byte vectors.
const std::vector<uint8_t>& bench_loader_image();
const std::vector<uint8_t>& bench_code_image();

class DownloadBench {
public:
    DownloadBench();
    ~DownloadBench();
    DownloadBench(const DownloadBench&) = delete;
    DownloadBench& operator=(const DownloadBench&) = delete;

    // A fresh PC with the emulated modem (its options string: settings and
    // faults) on the line.  False with the reason for options it refuses.
    bool start_with_modem(const std::string& modem_options, std::string& error);
    // Puts another emulated modem on the line in place of this one, with
    // the flash this one holds (a clean cable and a modem powered up
    // afresh, the firmware as the last run left it).
    bool replace_modem_keeping_flash(const std::string& modem_options, std::string& error);
    // A fresh PC with any endpoint on the line (kept by the caller).
    void start_with_peer(LineEndpoint* peer);

    // jox.cfg in the program's current directory, with exactly these bytes;
    // or none.
    void write_config(const std::string& contents);
    void remove_config();

    // Loads and runs the program once with these arguments and checks the
    // machine afterwards.  Virtual time then runs on for `pause_after` (the
    // user reading the message), so a modem that still talks finishes.
    BenchRun run(const std::vector<std::string>& args, Nanoseconds pause_after = BENCH_USER_PAUSE);

    EmulatedModem& modem() { return endpoint_->modem(); }
    bool has_modem() const { return endpoint_ != nullptr; }

    const std::string& directory() const { return directory_; }

private:
    void reset_machine();
    bool keyboard_reaches_bios();

    std::unique_ptr<ModemEndpoint> endpoint_;
    std::string directory_;
};

#endif
