// A fresh PC model and a fresh serial link for every test.
//
// The machine has its COM 2 UART (2F8h, IRQ 3) wired to a ScriptedPeer and
// virtual time; the program's records start as they do when the program
// starts.  Helpers run the model's time explicitly.
#ifndef VANTOR_TESTS_SERIAL_SERIAL_FIXTURE_H
#define VANTOR_TESTS_SERIAL_SERIAL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "devices/clock.h"
#include "machine/machine.h"
#include "devices/ports.h"
#include "scripted_peer.h"
#include "devices/uart.h"

using namespace vantor::pc;

// 57600 bit/s, the program's start rate (divisor 2).
constexpr uint32_t START_RATE = 57600;

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A fresh machine of the given model whose COM 2 UART (2F8h) is wired
    // to IRQ `irq`; the program's records as at load.
    void SetUpOn(PcModel pc, uint8_t irq);

    Uart& uart();

    // Runs the model until `done` holds, calling hw_relax like the
    // program's own waits; fails the test when `limit` of virtual time
    // passes first.
    bool run_until(const std::function<bool()>& done, Nanoseconds limit);
    // Runs the model for `duration` of virtual time.
    void run_for(Nanoseconds duration);
    // Runs through the next timer tick (and everything it chains to).
    void run_one_tick();

    // Bytes waiting in each ring, from the positions.
    static uint16_t rx_waiting();
    static uint16_t tx_waiting();
    // Puts both rings' positions at `rx` and `tx` (rings empty there).
    static void place_rings(uint16_t rx, uint16_t tx);

    ScriptedPeer peer;
};

// Every byte the program's code read from or wrote to the bus, compared
// with an expected list; reads compare by port only unless a value is given.
struct ExpectedAccess {
    bool write;
    uint16_t port;
    int value;  // -1: any value (reads)
};
constexpr ExpectedAccess R(uint16_t port) { return {false, port, -1}; }
constexpr ExpectedAccess W(uint16_t port, uint8_t value) { return {true, port, value}; }
void expect_trace(const std::vector<PortAccess>& actual,
                  const std::vector<ExpectedAccess>& expected);

#endif
