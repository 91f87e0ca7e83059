// A fresh PC model and fresh program records for every protocol test, with
// a ScriptedModem on the wired COM 2 line and virtual time.
#ifndef VANTOR_TESTS_PROTOCOL_PROTOCOL_FIXTURE_H
#define VANTOR_TESTS_PROTOCOL_PROTOCOL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "modem_script.h"

using namespace vantor::pc;

// One BIOS timer tick in virtual nanoseconds (65536 / 1193182 s).
constexpr double TICK_NS = 65536.0 * 1e9 / 1193182.0;

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the machine again with a UART of `multiplier` times the
    // standard clock and the program's divisor set to `divisor`, and
    // installs the serial link (as the download stage does before a phase).
    void restart(uint32_t multiplier, uint8_t divisor);

    // The download's bit rate on the UART in use.
    uint32_t chosen_rate() const { return chosen_rate_; }

    // Timer ticks raised since the machine was built.
    static uint64_t ticks();
    // Virtual time in ticks, as a fraction.
    static double ticks_now();
    // Timer ticks raised by virtual time `at` (ticks come at fixed times,
    // so a wait that a tick ends is pinned by the count at its two ends).
    static uint64_t ticks_by(Nanoseconds at);

    // Lets the model's time run, as the program's waits would.
    static void run_for(Nanoseconds duration);

    // Everything the program wrote to standard output since the machine was
    // built, bytes as written (code page 437 unchanged).
    static std::string output();

    // jox.cfg in the directory the program's file services look in: written
    // with exactly these bytes, or absent.
    static void use_config_file(const std::string& contents);
    static void remove_config_file();

    // Where the transmit ring will store its next byte.
    static uint16_t tx_write_position();
    static uint16_t tx_waiting();
    static uint16_t rx_waiting();

    std::unique_ptr<ScriptedModem> modem;

private:
    uint32_t chosen_rate_ = 57600;
};

// Starts collecting the program's standard output afresh (called after
// every machine reset).
void start_output_capture();

// Sets the program's records to their start values.
void reset_program_records();

// A byte vector as readable hexadecimal, for failure messages.
std::string hex(const std::vector<uint8_t>& bytes);

#endif
