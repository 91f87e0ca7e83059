// What the model's tests share: a fresh machine per test, the UART's
// register offsets, and a line endpoint that records what reaches it.
#ifndef VANTOR_TESTS_MODEL_FIXTURE_H
#define VANTOR_TESTS_MODEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "devices/clock.h"
#include "devices/cpu.h"
#include "devices/line.h"
#include "machine/machine.h"
#include "devices/memory.h"
#include "devices/model_fault.h"
#include "devices/timer.h"
#include "devices/pic.h"
#include "devices/ports.h"
#include "serial/hw.h"
#include "devices/uart.h"
#include "devices/vectors.h"

using namespace vantor::pc;

// COM2, where the line is wired by default.
constexpr uint16_t COM2 = 0x2F8;
constexpr uint16_t RBR = COM2 + 0, THR = COM2 + 0, DLL = COM2 + 0;
constexpr uint16_t IER = COM2 + 1, DLM = COM2 + 1;
constexpr uint16_t IIR = COM2 + 2, FCR = COM2 + 2;
constexpr uint16_t LCR = COM2 + 3, MCR = COM2 + 4, LSR = COM2 + 5, MSR = COM2 + 6,
                   SCR = COM2 + 7;
constexpr uint16_t PIC_CMD = 0x20, PIC_IMR = 0x21;
constexpr uint8_t EOI = 0x20;
constexpr int COM2_IRQ = 3;
constexpr uint8_t COM2_VECTOR = 0x0B;

constexpr uint8_t IIR_NONE = 0x01, IIR_THRE = 0x02, IIR_RX = 0x04, IIR_LINE = 0x06,
                  IIR_MODEM = 0x00;
constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_FE = 0x08, LSR_THRE = 0x20,
                  LSR_TEMT = 0x40;

struct LineByte {
    uint8_t byte;
    uint32_t rate;
    Nanoseconds at;
    bool operator==(const LineByte&) const = default;
};

// Records what the PC sends and the settings it announces.
struct RecordingEndpoint : LineEndpoint {
    std::vector<LineByte> bytes;
    std::vector<std::pair<uint32_t, uint8_t>> settings;
    std::vector<std::pair<bool, bool>> controls;
    void line_byte_from_pc(uint8_t byte, uint32_t rate) override {
        bytes.push_back({byte, rate, clock_now()});
    }
    void line_settings_changed(uint32_t rate, uint8_t lcr) override {
        settings.push_back({rate, lcr});
    }
    void line_control_changed(bool dtr, bool rts) override { controls.push_back({dtr, rts}); }
};

inline MachineSettings quiet_machine() {
    MachineSettings s;
    s.line = LineKind::None;
    return s;
}

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { machine_reset(quiet_machine()); }

    Uart& com2() { return *uart_at(COM2); }

    // Puts test code at a far address and points `vector` at it.
    static void install(uint8_t vector, FarPointer where, std::function<void()> code) {
        vectors_register_code(where, "test handler", std::move(code));
        vectors_set(vector, where);
    }

    // COM2 at divisor `divisor`, 8N1, DLAB clear.
    static void program_com2(uint8_t divisor, uint8_t ier, uint8_t mcr) {
        ports_out(LCR, 0x80);
        ports_out(DLL, divisor);
        ports_out(DLM, 0);
        ports_out(LCR, 0x03);
        ports_out(IER, ier);
        ports_out(MCR, mcr);
    }

    static void unmask_irq(int irq) {
        ports_out(PIC_IMR, static_cast<uint8_t>(ports_in(PIC_IMR) & ~(1u << irq)));
    }
};

#endif
