#include "protocol_fixture.h"

#include <cstdio>

#include "program/program_machine.h"
#include "base/console.h"
#include "base/link_settings.h"
#include "base/run_state.h"
#include "base/status.h"
#include "serial/hw.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"
#include "devices/timer.h"
#include "devices/uart.h"
#include "program_records.h"

using namespace vantor::pc;

void ProtocolTest::SetUp() { restart(1, 2); }

void ProtocolTest::TearDown() { line_attach(nullptr); }

void ProtocolTest::restart(uint32_t multiplier, uint8_t divisor) {
    line_attach(nullptr);
    MachineSettings settings;
    settings.line = LineKind::None;
    settings.clock = ClockMode::Virtual;
    settings.uart_clock_multiplier = multiplier;
    program_machine_reset(settings);
    start_output_capture();
    reset_program_records();
    link_settings.divisor = divisor;
    link_settings.multiplier = static_cast<uint8_t>(multiplier);
    chosen_rate_ = UART_BASE_BIT_RATE * multiplier / divisor;
    modem = std::make_unique<ScriptedModem>(chosen_rate_);
    line_attach(modem.get());
    serial_install();
}

uint64_t ProtocolTest::ticks() { return timer_ticks(); }

double ProtocolTest::ticks_now() { return static_cast<double>(clock_now()) / TICK_NS; }

uint64_t ProtocolTest::ticks_by(Nanoseconds at) {
    uint64_t k = static_cast<uint64_t>(static_cast<double>(at) / TICK_NS);
    while (k > 0 && timer_tick_time(k) > at) --k;
    while (timer_tick_time(k + 1) <= at) ++k;
    return k;
}

void ProtocolTest::run_for(Nanoseconds duration) {
    const Nanoseconds until = clock_now() + duration;
    while (clock_now() < until) hw_relax();
}

uint16_t ProtocolTest::tx_write_position() { return serial_link.tx_write_pos; }

uint16_t ProtocolTest::tx_waiting() {
    return static_cast<uint16_t>((serial_link.tx_write_pos - serial_link.tx_read_pos) &
                                 (TX_RING_SIZE - 1));
}

uint16_t ProtocolTest::rx_waiting() {
    return static_cast<uint16_t>((serial_link.rx_write_pos - serial_link.rx_read_pos) &
                                 (RX_RING_SIZE - 1));
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        text += cell;
    }
    if (!text.empty()) text.pop_back();
    return text;
}
