// Whole runs of the program on the PC model against the emulated modem, in
// virtual time.
//
// Each run builds a fresh machine (its UART with the chosen clock
// multiplier), a fresh emulated modem from an options string (optionally
// starting from the flash an earlier run left), and program records as at
// load, then calls vantor_main in-process.  A tap on the line keeps every
// byte the PC sent, with its rate and time.
#ifndef VANTOR_TESTS_E2E_WHOLE_RUN_H
#define VANTOR_TESTS_E2E_WHOLE_RUN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "program/program_runner.h"
#include "devices/line.h"
#include "machine/machine.h"
#include "lines/modem_endpoint.h"

using namespace vantor::pc;
using namespace vantor::modem;

constexpr double TICK_NS = 65536.0 * 1e9 / 1193182.0;

// Timer ticks raised by virtual time `at`.  Every wait of the program ends
// at a tick, so the count between two moments pins a wait exactly.
uint64_t ticks_by(Nanoseconds at);

// Passes every byte from the PC on to the modem and keeps a copy.
class LineTap : public LineEndpoint {
public:
    explicit LineTap(LineEndpoint& far_end) : far_end_(far_end) {}
    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override;
    void line_settings_changed(uint32_t bit_rate, uint8_t lcr) override;
    void line_control_changed(bool dtr, bool rts) override;

    std::vector<uint8_t> bytes;
    std::vector<uint32_t> rates;
    std::vector<Nanoseconds> times;
    // When the UART's line settings were programmed (each install of the
    // serial link does so), and how many bytes had gone out by then.
    std::vector<Nanoseconds> settings_times;
    std::vector<size_t> settings_after_bytes;

private:
    LineEndpoint& far_end_;
};

struct RunSetup {
    std::vector<std::string> args = {"/P"};
    std::string modem_options;     // the emulated modem's settings and faults
    uint32_t uart_clock_multiplier = 1;
    // The machine: AT or XT, and where the modem's UART is (COM 2 unless
    // a base and IRQ are given).
    PcModel pc = PcModel::At;
    uint16_t uart_base = 0x2F8;
    uint8_t uart_irq = 3;
    bool keep_flash = false;       // start from the flash the last run left
    // jox.cfg: absent when unset.
    bool config_file = false;
    std::string config_contents;
    // Runs on the fresh machine just before the program starts (key
    // scripts, notes of the machine's state).
    std::function<void()> before_program = nullptr;
};

struct RunResult {
    ProgramOutcome outcome;
    std::string output;            // standard output, bytes as written
    Nanoseconds ended_at = 0;      // virtual time when the program ended
};

class WholeRunTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Sets up the machine and the modem and runs the program.  Checks that
    // the modem's options were accepted.
    RunResult run(const RunSetup& setup);

    // The modem and the tap of the last run.
    EmulatedModem& modem() { return endpoint_->modem(); }
    LineTap& tap() { return *tap_; }

    // Every byte the code image (or the loader) places in the flash, less
    // the four check-word bytes that the modem writes itself, compared with
    // the modem's flash.  Empty when they agree; else the first mismatches.
    std::string flash_differences(bool loader_image = false);

    // The bytes the PC sent after the phase byte, check value and the
    // handshake of the given phase (0: loader, 1: code), up to the next
    // wake-up: the image stream as it went on the line.
    std::vector<uint8_t> stream_on_line(int phase);

private:
    std::unique_ptr<ModemEndpoint> endpoint_;
    std::unique_ptr<LineTap> tap_;
    std::string flash_file_;
};

// Puts the program's records back to their values at load.
void reset_program_records();

// The carried images as one byte vector each.
const std::vector<uint8_t>& loader_image_bytes();
const std::vector<uint8_t>& code_image_bytes();

// Golden transcripts live in tests/e2e/golden; with VANTOR_UPDATE_GOLDEN=1
// in the environment the file is rewritten from `actual` instead.
void expect_golden(const std::string& name, const std::string& actual);

#endif
