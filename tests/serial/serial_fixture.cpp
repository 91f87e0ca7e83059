#include "serial_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "devices/cpu.h"
#include "program/program_machine.h"
#include "base/link_settings.h"
#include "serial/hw.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"
#include "devices/timer.h"
#include "program_records.h"

using namespace vantor::pc;

void SerialTest::SetUp() { SetUpOn(PcModel::At, 3); }

void SerialTest::SetUpOn(PcModel pc, uint8_t irq) {
    MachineSettings settings;
    settings.line = LineKind::None;
    settings.clock = ClockMode::Virtual;
    settings.pc = pc;
    settings.com_port = irq == 3 ? 2 : 0;
    settings.uart_irq = irq;
    program_machine_reset(settings);
    peer = ScriptedPeer{};
    line_attach(&peer);
    reset_program_records();
}

void SerialTest::TearDown() { line_attach(nullptr); }

Uart& SerialTest::uart() { return *machine_wired_uart(); }

bool SerialTest::run_until(const std::function<bool()>& done, Nanoseconds limit) {
    const Nanoseconds deadline = clock_now() + limit;
    while (!done()) {
        if (clock_now() >= deadline) {
            ADD_FAILURE() << "condition not reached within " << limit << " ns of virtual time";
            return false;
        }
        hw_relax();
    }
    return true;
}

void SerialTest::run_for(Nanoseconds duration) { clock_run_for(duration); }

void SerialTest::run_one_tick() { clock_run_until(timer_tick_time(timer_ticks() + 1)); }

uint16_t SerialTest::rx_waiting() {
    return static_cast<uint16_t>((serial_link.rx_write_pos - serial_link.rx_read_pos) &
                                 (RX_RING_SIZE - 1));
}

uint16_t SerialTest::tx_waiting() {
    return static_cast<uint16_t>((serial_link.tx_write_pos - serial_link.tx_read_pos) &
                                 (TX_RING_SIZE - 1));
}

void SerialTest::place_rings(uint16_t rx, uint16_t tx) {
    serial_link.rx_write_pos = rx;
    serial_link.rx_read_pos = rx;
    serial_link.tx_write_pos = tx;
    serial_link.tx_read_pos = tx;
}

namespace {

std::string describe(bool write, uint16_t port, int value) {
    char text[40];
    if (value < 0)
        std::snprintf(text, sizeof text, "%s %03Xh", write ? "write" : "read", port);
    else
        std::snprintf(text, sizeof text, "%s %03Xh = %02Xh", write ? "write" : "read", port,
                      value);
    return text;
}

}  // namespace

void expect_trace(const std::vector<PortAccess>& actual,
                  const std::vector<ExpectedAccess>& expected) {
    const size_t common = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        const auto& a = actual[i];
        const auto& e = expected[i];
        const bool same = a.write == e.write && a.port == e.port &&
                          (e.value < 0 || a.value == static_cast<uint8_t>(e.value));
        EXPECT_TRUE(same) << "access " << i << ": got " << describe(a.write, a.port, a.value)
                          << ", expected " << describe(e.write, e.port, e.value);
    }
    EXPECT_EQ(actual.size(), expected.size()) << "number of port accesses";
}
