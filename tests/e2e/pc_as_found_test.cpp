// What a run leaves of a real PC behind it on every IRQ the program takes,
// on an AT (two 8259s) and an XT (one): both masks, the UART's IER and
// OUT2, and the vectors exactly as found after a good run and a failed
// one; a device that shares the IRQ still served after the run; a critical
// error during the run failed instead of put to a locked keyboard; and a
// spurious IRQ 7 on /I=7 left alone.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bios/bios_keyboard.h"
#include "bios/mouse_driver.h"
#include "devices/cpu.h"
#include "devices/pic.h"
#include "devices/ports.h"
#include "devices/serial_mouse.h"
#include "devices/uart.h"
#include "devices/vectors.h"
#include "program/test_hooks.h"
#include "whole_run.h"

namespace {

constexpr std::array<uint8_t, 10> WATCHED_VECTORS = {0x08, 0x09, 0x1C, 0x24, 0x0A,
                                                     0x0B, 0x0C, 0x0D, 0x0F, 0x71};

struct PcNote {
    uint8_t master_mask = 0;
    uint8_t slave_mask = 0;
    uint8_t ier = 0;
    uint8_t out2 = 0;
    std::array<FarPointer, WATCHED_VECTORS.size()> vectors{};
};

PcNote note_pc(uint16_t uart_base) {
    PcNote note;
    note.master_mask = ports_in(0x21);
    note.slave_mask = ports_in(0xA1);
    const Uart& uart = *uart_at(uart_base);
    note.ier = uart.ier;
    note.out2 = uart.mcr & 0x08;
    for (size_t i = 0; i < WATCHED_VECTORS.size(); ++i) note.vectors[i] = vectors_get(WATCHED_VECTORS[i]);
    return note;
}

void expect_same(const PcNote& after, const PcNote& before) {
    EXPECT_EQ(after.master_mask, before.master_mask) << "master mask (21h)";
    EXPECT_EQ(after.slave_mask, before.slave_mask) << "slave mask (A1h; FFh on an XT's open bus)";
    EXPECT_EQ(after.ier, before.ier) << "IER";
    EXPECT_EQ(after.out2, before.out2) << "OUT2";
    for (size_t i = 0; i < WATCHED_VECTORS.size(); ++i) {
        EXPECT_EQ(after.vectors[i], before.vectors[i])
            << "vector " << std::hex << int(WATCHED_VECTORS[i]);
    }
}

struct IrqCase {
    PcModel pc;
    uint8_t irq;
    bool masked_before;
    bool good_run;
};

std::string case_name(const IrqCase& c) {
    return std::string(c.pc == PcModel::At ? "AT" : "XT") + "_IRQ" + std::to_string(c.irq) +
           (c.masked_before ? "_masked" : "_unmasked") + (c.good_run ? "_success" : "_failure");
}

void PrintTo(const IrqCase& c, std::ostream* os) { *os << case_name(c); }

std::vector<IrqCase> irq_cases() {
    std::vector<IrqCase> cases;
    for (PcModel pc : {PcModel::At, PcModel::Xt})
        for (uint8_t irq : {2, 3, 4, 5, 7})
            for (bool masked : {true, false})
                for (bool good : {true, false}) cases.push_back({pc, irq, masked, good});
    return cases;
}

// IRQ 3 and 4 are COM 2 and COM 1; IRQ 2, 5 and 7 a port at 2F8h set up
// with /A and /I.
void place_port(const IrqCase& c, RunSetup& setup) {
    setup.uart_irq = c.irq;
    setup.uart_base = c.irq == 4 ? 0x3F8 : 0x2F8;
    if (c.irq == 3) {
        setup.args = {"/P", "/Q"};
    } else if (c.irq == 4) {
        setup.args = {"/C=1", "/P", "/Q"};
    } else {
        setup.args = {"/A=2F8", "/I=" + std::to_string(c.irq), "/P", "/Q"};
    }
}

// A stand-in for a driver that owned the IRQ before the run: its own
// handler on the vector, which ends its interrupt.
constexpr FarPointer EARLIER_OWNER = far_address(0x0D00, 0x0000);

class IrqAsFoundTest : public WholeRunTest, public ::testing::WithParamInterface<IrqCase> {};

TEST_P(IrqAsFoundTest, MasksUartAndVectorsEndExactlyAsFound) {
    const IrqCase& c = GetParam();
    RunSetup setup;
    place_port(c, setup);
    setup.pc = c.pc;
    setup.modem_options = c.good_run ? "" : "platform=5";
    PcNote before;
    setup.before_program = [&] {
        const bool via_slave = c.pc == PcModel::At && c.irq == 2;
        if (!c.masked_before) {
            vectors_register_code(EARLIER_OWNER, "earlier IRQ owner", [] { ports_out(0x20, 0x20); });
            vectors_set(static_cast<uint8_t>(8 + c.irq), EARLIER_OWNER);
        }
        uint8_t master = ports_in(0x21);
        if (!via_slave) {
            master = c.masked_before ? static_cast<uint8_t>(master | (1u << c.irq))
                                     : static_cast<uint8_t>(master & ~(1u << c.irq));
        }
        ports_out(0x21, master);
        if (c.pc == PcModel::At) {
            const uint8_t slave = ports_in(0xA1);
            ports_out(0xA1, c.masked_before ? static_cast<uint8_t>(slave | 0x02)
                                            : static_cast<uint8_t>(slave & ~0x02));
        }
        // A terminal program before us left DTR and RTS on, interrupts off.
        ports_out(static_cast<uint16_t>(setup.uart_base + 4), 0x03);
        before = note_pc(setup.uart_base);
    };

    const RunResult result = run(setup);

    EXPECT_EQ(result.outcome.exit_code, c.good_run ? 0 : 16) << result.output;
    expect_same(note_pc(setup.uart_base), before);
    if (c.good_run && c.pc == PcModel::At && c.irq == 2) {
        // The whole download went through slave input 1 and INT 71h.
        EXPECT_EQ(flash_differences(), "");
    }
    EXPECT_EQ(pic_isr(), 0x00);
    if (c.pc == PcModel::At) {
        EXPECT_EQ(pic_slave_isr(), 0x00);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryIrq, IrqAsFoundTest, ::testing::ValuesIn(irq_cases()),
                         [](const ::testing::TestParamInfo<IrqCase>& info) { return case_name(info.param); });

// The modem on COM 3 and a mouse on COM 1 share IRQ 4.  After the run the
// mouse driver still gets its interrupts, even when the modem's UART has
// something to say: the program has put it back to rest.
TEST_F(WholeRunTest, TheMouseThatSharesTheIrqStillWorksAfterTheRun) {
    RunSetup setup;
    setup.uart_base = 0x3E8;
    setup.uart_irq = 4;
    setup.args = {"/C=3", "/P", "/Q"};
    setup.config_file = true;
    setup.config_contents = "ATZ\n";
    setup.before_program = [] {
        mouse_driver_install(0x3F8, 4);
        serial_mouse_move_at(*uart_at(0x3F8), clock_now(), 5, -3);
        clock_run_for(100 * NANOSECONDS_PER_MILLISECOND);
        ASSERT_EQ(mouse_driver_packets(), 1u) << "the mouse works before the run";
    };
    ASSERT_EQ(run(setup).outcome.exit_code, 0);

    // The modem says something after the run; nobody reads COM 3 now.
    uart_receive_from_line(*uart_at(0x3E8), 'x', 57600);
    serial_mouse_move_at(*uart_at(0x3F8), clock_now(), -2, 7);
    clock_run_for(100 * NANOSECONDS_PER_MILLISECOND);
    EXPECT_EQ(mouse_driver_packets(), 2u);
    EXPECT_EQ(mouse_driver_bytes(), 6u);
    EXPECT_EQ(vectors_get(0x0C), MOUSE_DRIVER_ENTRY);
}

// jox.cfg on a drive that is not ready: DOS raises a critical error while
// the keyboard is locked.  The program fails it, the replay behaves as if
// there were no file, and the run ends normally with the keyboard back.
TEST_F(WholeRunTest, ACriticalErrorOnTheConfigurationFileEndsTheRunNormally) {
    RunSetup setup;
    setup.args = {"/P"};
    setup.config_file = true;
    setup.config_contents = "ATZ\n";
    FarPointer critical_before = 0;
    setup.before_program = [&] {
        dos_set_drive_not_ready(true);
        critical_before = vectors_get(0x24);
    };
    const RunResult result = run(setup);
    EXPECT_EQ(result.outcome.exit_code, 0) << result.output;
    EXPECT_EQ(dos_critical_errors(), 1u);
    EXPECT_EQ(result.output.find("WAITING FOR MODEM TO RESET"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Modem reports successful download!"), std::string::npos);
    EXPECT_EQ(vectors_get(0x24), critical_before);
    EXPECT_EQ(vectors_get(0x09), BIOS_KEYBOARD_ENTRY);
    keys_type_at(clock_now(), "k");
    clock_run_for(200 * NANOSECONDS_PER_MILLISECOND);
    ASSERT_EQ(bios_keyboard_count(), 1u) << "the keyboard works again";
}

// The same critical error where the call allows other answers.  With
// Ignore allowed and Fail not, the error is ignored and the run goes on; with
// neither (Retry only, or DOS 2's AH of 0), DOS ends the program, and by then
// the keyboard, the timer tick, the UART's vector, the 8259 and the UART
// are as they were before the run.
struct CriticalCase {
    const char* name;
    uint8_t allows;  // INT 24h's AH
    bool aborted;
};

class CriticalErrorAllowsTest : public WholeRunTest, public ::testing::WithParamInterface<CriticalCase> {};

TEST_P(CriticalErrorAllowsTest, AnswersWhatTheCallAllowsAndNeverLeavesHandlersBehind) {
    const CriticalCase& c = GetParam();
    RunSetup setup;
    setup.args = {"/P"};
    setup.config_file = true;
    setup.config_contents = "ATZ\n";
    PcNote before;
    setup.before_program = [&] {
        dos_set_drive_not_ready(true);
        dos_set_critical_error_allows(c.allows);
        before = note_pc(setup.uart_base);
    };
    const RunResult result = run(setup);
    EXPECT_EQ(dos_critical_errors(), 1u);
    EXPECT_EQ(dos_critical_error_aborts(), c.aborted ? 1u : 0u);
    EXPECT_EQ(flash_differences(), "") << "the error came after the whole download";
    EXPECT_EQ(result.output.find("Modem reports successful download!") != std::string::npos, !c.aborted)
        << result.output;
    expect_same(note_pc(setup.uart_base), before);
    EXPECT_EQ(vectors_get(0x09), BIOS_KEYBOARD_ENTRY);
    EXPECT_EQ(pic_isr(), 0x00);
    keys_type_at(clock_now(), "k");
    clock_run_for(200 * NANOSECONDS_PER_MILLISECOND);
    ASSERT_EQ(bios_keyboard_count(), 1u) << "the keyboard works again";
}

INSTANTIATE_TEST_SUITE_P(Answers, CriticalErrorAllowsTest,
                         ::testing::Values(CriticalCase{"IgnoreAndRetry", 0x30, false},
                                           CriticalCase{"RetryOnly", 0x10, true},
                                           CriticalCase{"NothingAllowedAsInDos2", 0x00, true}),
                         [](const ::testing::TestParamInfo<CriticalCase>& info) { return std::string(info.param.name); });

// A download on /I=7 while a sound card on IRQ 5, whose handler works with
// interrupts enabled, sees a glitch on IRQ 3 during every one of its
// interrupts: each glitch is a spurious IRQ 7 for the program.  The sound
// card's interrupt stays in service until its own handler ends it, the
// glitching card's handler never runs, and the download is whole.
TEST_F(WholeRunTest, SpuriousIrq7DuringAnIrq7DownloadChangesNothing) {
    RunSetup setup;
    setup.uart_irq = 7;
    setup.args = {"/A=2F8", "/I=7", "/P", "/Q"};
    struct Sound {
        unsigned interrupts = 0;
        unsigned ended_by_someone_else = 0;
    };
    auto sound = std::make_shared<Sound>();
    setup.before_program = [sound] {
        vectors_register_code(far_address(0x0E00, 0), "sound card driver (IRQ 5)", [sound] {
            ++sound->interrupts;
            pic_set_irq_line(5, false);  // the card is served
            cpu_set_interrupt_flag(true);
            cpu_pulse_irq_line(3);
            if ((pic_isr() & 0x20) == 0) ++sound->ended_by_someone_else;
            cpu_set_interrupt_flag(false);
            ports_out(0x20, 0x20);
        });
        vectors_set(0x0D, far_address(0x0E00, 0));
        vectors_register_code(far_address(0x0E00, 0x10), "glitching card (IRQ 3)",
                              [] { ADD_FAILURE() << "the glitch was taken for a request"; });
        vectors_set(0x0B, far_address(0x0E00, 0x10));
        ports_out(0x21, static_cast<uint8_t>(ports_in(0x21) & ~0x28));
        // The sound card interrupts every 20 ms.
        struct Beat {
            static void at(Nanoseconds when) {
                clock_schedule(when, [when] {
                    pic_set_irq_line(5, true);
                    at(when + 20 * NANOSECONDS_PER_MILLISECOND);
                });
            }
        };
        Beat::at(clock_now() + 20 * NANOSECONDS_PER_MILLISECOND);
    };
    const RunResult result = run(setup);
    EXPECT_EQ(result.outcome.exit_code, 0) << result.output;
    EXPECT_EQ(flash_differences(), "");
    EXPECT_GT(sound->interrupts, 1000u);
    EXPECT_EQ(sound->ended_by_someone_else, 0u);
    EXPECT_EQ(pic_isr() & 0x80, 0);
}

}  // namespace
