// Machine settings from the environment, and building the machine afresh.
#include "model_fixture.h"

#include <map>

#include "bios/bios.h"

using namespace vantor::pc;

namespace {

using Environment = std::map<std::string, std::string>;

bool parse(const Environment& env, MachineSettings& s, std::string& error) {
    return machine_settings_parse(
        [&env](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        s, error);
}

TEST(MachineSettingsTest, DefaultsWithNothingSet) {
    MachineSettings s;
    std::string error;
    ASSERT_TRUE(parse({}, s, error));
    EXPECT_EQ(s.line, LineKind::Modem);
    EXPECT_EQ(s.com_port, 2);
    EXPECT_EQ(s.uart_base, 0x2F8);
    EXPECT_EQ(s.uart_irq, 3);
    EXPECT_EQ(s.uart_clock_multiplier, 1u);
    EXPECT_EQ(s.clock, ClockMode::Virtual);
    EXPECT_EQ(s.cp437, Cp437Output::Utf8);
    EXPECT_EQ(s.pc, PcModel::At);
    EXPECT_EQ(s.modem_options, "");
}

TEST(MachineSettingsTest, ValidValues) {
    MachineSettings s;
    std::string error;
    ASSERT_TRUE(parse({{"VANTOR_LINE", "serial:/dev/ttyUSB0"},
                       {"VANTOR_UART", "COM1"},
                       {"VANTOR_UART_CLOCK", "8"},
                       {"VANTOR_CP437", "raw"},
                       {"VANTOR_PC", "XT"},
                       {"VANTOR_MODEM", "reply=3,Fault=x"}},
                      s, error))
        << error;
    EXPECT_EQ(s.line, LineKind::Serial);
    EXPECT_EQ(s.serial_path, "/dev/ttyUSB0");
    EXPECT_EQ(s.uart_base, 0x3F8);
    EXPECT_EQ(s.uart_irq, 4);
    EXPECT_EQ(s.uart_clock_multiplier, 8u);
    EXPECT_EQ(s.clock, ClockMode::Real);  // a real device keeps real time
    EXPECT_EQ(s.cp437, Cp437Output::Raw);
    EXPECT_EQ(s.pc, PcModel::Xt);
    EXPECT_EQ(s.modem_options, "reply=3,Fault=x");  // handed on untouched

    ASSERT_TRUE(parse({{"VANTOR_LINE", "tcp:127.0.0.1:5555"}, {"VANTOR_UART", "irq=5,base=0x300"}},
                      s, error))
        << error;
    EXPECT_EQ(s.line, LineKind::Tcp);
    EXPECT_EQ(s.tcp_host, "127.0.0.1");
    EXPECT_EQ(s.tcp_port, 5555);
    EXPECT_EQ(s.com_port, 0);
    EXPECT_EQ(s.uart_base, 0x300);
    EXPECT_EQ(s.uart_irq, 5);

    ASSERT_TRUE(parse({{"VANTOR_LINE", "tcp:[::1]:23"}, {"VANTOR_UART", "base=2E8h,irq=3"},
                       {"VANTOR_CLOCK", "real"}, {"VANTOR_CP437", ""}},
                      s, error))
        << error;
    EXPECT_EQ(s.tcp_host, "::1");
    EXPECT_EQ(s.com_port, 4);  // the standard COM4 spelled out
    EXPECT_EQ(s.cp437, Cp437Output::Utf8);  // empty counts as unset

    // A device's path alone, as other serial tools take it.
    ASSERT_TRUE(parse({{"VANTOR_LINE", "/dev/ttyACM0"}}, s, error)) << error;
    EXPECT_EQ(s.line, LineKind::Serial);
    EXPECT_EQ(s.serial_path, "/dev/ttyACM0");
}

struct BadSetting {
    const char* variable;
    const char* value;
    const char* message_part;
};

TEST(MachineSettingsTest, MalformedValuesNameTheVariableAndWhatItAccepts) {
    const BadSetting cases[] = {
        {"VANTOR_LINE", "modems", "modem, none, serial:/dev/PATH (or the device's path alone) or tcp:HOST:PORT"},
        {"VANTOR_LINE", "/", "VANTOR_LINE accepts"},
        {"VANTOR_LINE", "serial:", "VANTOR_LINE accepts"},
        {"VANTOR_LINE", "tcp:host", "VANTOR_LINE accepts"},
        {"VANTOR_LINE", "tcp::80", "VANTOR_LINE accepts"},
        {"VANTOR_LINE", "tcp:host:0", "PORT 1 to 65535"},
        {"VANTOR_LINE", "tcp:host:65536", "VANTOR_LINE accepts"},
        {"VANTOR_UART", "com5", "com1, com2, com3, com4 or base=0xHHHH,irq=N"},
        {"VANTOR_UART", "base=0x2F8", "VANTOR_UART accepts"},
        {"VANTOR_UART", "base=0x2F8,irq=1", "IRQ 2 to 7"},
        {"VANTOR_UART", "base=0x60,irq=3", "base 0x100 to 0xFFF8"},
        {"VANTOR_UART", "base=0xZZ,irq=3", "VANTOR_UART accepts"},
        {"VANTOR_UART", "base=0x2F8,irq=3,", "VANTOR_UART accepts"},
        {"VANTOR_UART", "base=0x2F8,irq=3,irq=4", "VANTOR_UART accepts"},
        {"VANTOR_UART_CLOCK", "0", "a clock multiplier from 1 to 8"},
        {"VANTOR_UART_CLOCK", "9", "VANTOR_UART_CLOCK accepts"},
        {"VANTOR_UART_CLOCK", "2x", "VANTOR_UART_CLOCK accepts"},
        {"VANTOR_CLOCK", "fast", "VANTOR_CLOCK accepts virtual or real"},
        {"VANTOR_CP437", "latin1", "VANTOR_CP437 accepts utf8 or raw"},
        {"VANTOR_PC", "ps2", "VANTOR_PC accepts at (two 8259s) or xt (one)"},
    };
    for (const BadSetting& c : cases) {
        MachineSettings s;
        std::string error;
        EXPECT_FALSE(parse({{c.variable, c.value}}, s, error)) << c.variable << "=" << c.value;
        EXPECT_NE(error.find(std::string(c.variable) + "=" + c.value), std::string::npos) << error;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

TEST(MachineSettingsTest, VirtualClockIsRefusedForARealDevice) {
    MachineSettings s;
    std::string error;
    EXPECT_FALSE(parse({{"VANTOR_LINE", "tcp:localhost:7000"}, {"VANTOR_CLOCK", "virtual"}}, s, error));
    EXPECT_NE(error.find("VANTOR_CLOCK=virtual"), std::string::npos) << error;
    EXPECT_NE(error.find("VANTOR_CLOCK=real"), std::string::npos) << error;
}

TEST(MachineSettingsTest, TheSettingsExitCodeIsNoneOfTheProgramsCodes) {
    EXPECT_GT(MACHINE_SETTINGS_EXIT_CODE, 32);
    EXPECT_GT(MODEL_FAULT_EXIT_CODE, 32);
    EXPECT_NE(MACHINE_SETTINGS_EXIT_CODE, MODEL_FAULT_EXIT_CODE);
}

class MachineTest : public ModelTest {};

TEST_F(MachineTest, ResetBuildsTheFourComPortsAndWiresTheChosenOne) {
    for (const ComPort& com : COM_PORTS) {
        ASSERT_NE(uart_at(com.base), nullptr) << com.base;
        EXPECT_EQ(uart_at(com.base)->irq, com.irq);
    }
    EXPECT_EQ(machine_wired_uart(), uart_at(0x2F8));

    MachineSettings s = quiet_machine();
    s.com_port = 0;
    s.uart_base = 0x2F8;
    s.uart_irq = 5;
    s.uart_clock_multiplier = 4;
    machine_reset(s);
    Uart* wired = machine_wired_uart();
    EXPECT_EQ(wired, uart_at(0x2F8));
    EXPECT_EQ(wired->irq, 5);
    EXPECT_EQ(wired->clock_multiplier, 4u);
    EXPECT_EQ(uart_at(0x3F8)->clock_multiplier, 1u);

    s.uart_base = 0x2FC;  // overlaps COM2's registers: takes its place
    machine_reset(s);
    EXPECT_EQ(uart_at(0x2F8), nullptr);
    EXPECT_EQ(machine_wired_uart(), uart_at(0x2FC));
    EXPECT_NE(uart_at(0x3F8), nullptr);
}

TEST_F(MachineTest, ResetRestoresStartUpStateAndRunsTheHooks) {
    int hook_runs = 0;
    const MachineResetHookId hook = machine_on_reset([&] {
        ++hook_runs;
        // Hooks run on the finished machine.
        EXPECT_EQ(vectors_get(0x08), BIOS_TIMER_ENTRY);
    });
    program_com2(1, 0x03, 0x0B);
    unmask_irq(COM2_IRQ);
    cpu_set_interrupt_flag(false);
    vectors_set(0x1C, far_address(0x1111, 0x2222));
    clock_run_for(NANOSECONDS_PER_SECOND);
    ports_trace_start();

    machine_reset(quiet_machine());
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(clock_now(), 0u);
    EXPECT_EQ(bios_tick_count(), 0u);
    EXPECT_EQ(vectors_get(0x1C), BIOS_USER_TICK_ENTRY);
    EXPECT_EQ(pic_imr(), PIC_STARTUP_IMR);
    EXPECT_TRUE(cpu_interrupt_flag());
    EXPECT_EQ(ports_in(LCR), 0x00);
    EXPECT_EQ(ports_in(IER), 0x00);
    EXPECT_EQ(ports_in(LSR), LSR_THRE | LSR_TEMT);
    EXPECT_TRUE(ports_trace_stop().empty());  // tracing was stopped by the reset
    EXPECT_EQ(clock_pending_events(), 1u);      // the next timer tick

    machine_remove_reset_hook(hook);
    machine_reset(quiet_machine());
    EXPECT_EQ(hook_runs, 1);
}

// Echoes each byte back one frame after it arrives, at the rate it came.
struct EchoPeer : LineEndpoint {
    void line_byte_from_pc(uint8_t byte, uint32_t rate) override {
        clock_schedule_in(line_frame_time(rate), [byte, rate] { line_send_to_pc(byte ^ 0x20, rate); });
    }
};

// A small interrupt-driven exchange: the trace of every port access and the
// time it ends at.
std::pair<std::vector<PortAccess>, Nanoseconds> run_exchange() {
    machine_reset(quiet_machine());
    EchoPeer peer;
    line_attach(&peer);
    std::string received;
    vectors_register_code(far_address(0x2000, 0), "echo handler", [&] {
        for (;;) {
            const uint8_t iir = hw_in(IIR);
            if (iir & 1) break;
            if ((iir & 6) == 4) received += static_cast<char>(hw_in(RBR));
        }
        hw_out(PIC_CMD, EOI);
    });
    ports_trace_start();
    hw_set_vector(COM2_VECTOR, far_address(0x2000, 0));
    hw_out(LCR, 0x80);
    hw_out(DLL, 3);
    hw_out(LCR, 0x03);
    hw_out(IER, 0x01);
    hw_out(MCR, 0x0B);
    hw_out(PIC_IMR, static_cast<uint8_t>(hw_in(PIC_IMR) & ~(1 << COM2_IRQ)));
    for (char c : std::string("HELLO")) {
        while (!(hw_in(LSR) & LSR_THRE)) hw_relax();
        hw_out(THR, static_cast<uint8_t>(c));
    }
    while (received.size() < 5) hw_relax();
    EXPECT_EQ(received, "hello");
    line_attach(nullptr);
    return {ports_trace_stop(), clock_now()};
}

TEST_F(MachineTest, VirtualRunsAreRepeatable) {
    const auto first = run_exchange();
    const auto second = run_exchange();
    EXPECT_GT(first.first.size(), 20u);
    EXPECT_EQ(first.first, second.first);
    EXPECT_EQ(first.second, second.second);
}

}  // namespace
