// The modem on the PC model's serial line: the test plays the PC's side
// through the UART's ports (polled, no interrupts), in virtual time, so
// every byte crosses the modelled cable at its real bit rate in both
// directions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "devices/clock.h"
#include "devices/line.h"
#include "machine/machine.h"
#include "lines/modem_endpoint.h"
#include "modem_test_support.h"
#include "payload/image.h"
#include "devices/ports.h"
#include "reference_figures.h"

using namespace vantor::pc;
using namespace vantor::modem;

namespace {

constexpr uint16_t BASE = 0x2F8;  // COM2, where the machine wires the line
constexpr uint16_t UART_THR = 0, UART_RBR = 0, UART_DLL = 0, UART_DLM = 1, UART_IER = 1;
constexpr uint16_t UART_LCR = 3, UART_MCR = 4, UART_LSR = 5;
constexpr uint8_t UART_LCR_DLAB = 0x80, UART_LCR_8N1 = 0x03;
constexpr uint8_t UART_LSR_DR = 0x01, UART_LSR_FE = 0x08, UART_LSR_THRE = 0x20;
constexpr uint8_t UART_MCR_DTR_RTS_OUT2 = 0x0B;

struct Heard {
    uint8_t byte;
    bool framing_error;
};

class PcSide {
public:
    explicit PcSide(const std::string& modem_options, uint32_t clock_multiplier = 1)
        : multiplier_(clock_multiplier) {
        MachineSettings settings;
        settings.uart_clock_multiplier = clock_multiplier;
        machine_reset(settings);
        std::string error;
        endpoint_ = modem_endpoint_create(modem_options, error);
        if (!endpoint_) throw std::runtime_error(error);
        line_attach(endpoint_.get());
        ports_out(BASE + UART_IER, 0);
        ports_out(BASE + UART_LCR, UART_LCR_8N1);
        ports_out(BASE + UART_MCR, UART_MCR_DTR_RTS_OUT2);
    }
    ~PcSide() {
        line_attach(nullptr);
        endpoint_.reset();
    }

    EmulatedModem& modem() { return endpoint_->modem(); }

    void set_divisor(uint16_t divisor) {
        // Poll three times a frame, so no byte waits long enough in RBR to
        // be overrun by the next.
        step_ = line_frame_time(115200 * multiplier_ / divisor) / 3;
        ports_out(BASE + UART_LCR, UART_LCR_8N1 | UART_LCR_DLAB);
        ports_out(BASE + UART_DLL, static_cast<uint8_t>(divisor));
        ports_out(BASE + UART_DLM, static_cast<uint8_t>(divisor >> 8));
        ports_out(BASE + UART_LCR, UART_LCR_8N1);
    }

    // One step of virtual time, taking what the UART received.
    void step() {
        clock_run_for(step_);
        uint8_t lsr = ports_in(BASE + UART_LSR);
        if (lsr & UART_LSR_DR) {
            uint8_t byte = ports_in(BASE + UART_RBR);
            heard_.push_back({byte, (lsr & UART_LSR_FE) != 0});
            if (byte == 0x13) paused_ = true;
            if (byte == 0x11) paused_ = false;
        }
    }

    void send(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            while (!(ports_in(BASE + UART_LSR) & UART_LSR_THRE)) step();
            ports_out(BASE + UART_THR, b);
        }
        // Wait until the last byte has left the shift register too.
        for (int i = 0; i < 2000 && !(ports_in(BASE + UART_LSR) & 0x40); ++i) step();
    }

    // Streams with XON/XOFF obeyed; returns the first other byte heard.
    std::optional<uint8_t> stream(const std::vector<uint8_t>& bytes, Nanoseconds limit) {
        size_t from = heard_.size();
        size_t next = 0;
        Nanoseconds end = clock_now() + limit;
        while (clock_now() < end) {
            if (next < bytes.size() && !paused_ && (ports_in(BASE + UART_LSR) & UART_LSR_THRE))
                ports_out(BASE + UART_THR, bytes[next++]);
            step();
            for (; from < heard_.size(); ++from) {
                uint8_t b = heard_[from].byte;
                if (b != 0x11 && b != 0x13) return b;
            }
        }
        return std::nullopt;
    }

    // Waits until `count` bytes have been heard since `from`.
    std::vector<Heard> hear(size_t count, Nanoseconds limit, size_t from) {
        Nanoseconds end = clock_now() + limit;
        while (heard_.size() < from + count && clock_now() < end) step();
        return std::vector<Heard>(heard_.begin() + static_cast<long>(std::min(from, heard_.size())), heard_.end());
    }
    size_t heard_count() const { return heard_.size(); }
    void run_for(Nanoseconds d) {
        Nanoseconds end = clock_now() + d;
        while (clock_now() < end) step();
    }

private:
    uint32_t multiplier_;
    Nanoseconds step_ = 20 * 1000;
    std::unique_ptr<ModemEndpoint> endpoint_;
    std::vector<Heard> heard_;
    bool paused_ = false;
};

std::vector<uint8_t> bytes_of(const std::vector<Heard>& heard) {
    std::vector<uint8_t> out;
    for (const Heard& h : heard) out.push_back(h.byte);
    return out;
}

constexpr Nanoseconds MS = NANOSECONDS_PER_MILLISECOND;
constexpr Nanoseconds S = NANOSECONDS_PER_SECOND;

// The handshake as the program does it, with its divisor switches.
// `multiplier` is the port's clock multiplier; `probe_divisor` may be
// set wrong on purpose.
// The firmware echoes the "AT"; the loader does not.
void handshake(PcSide& pc, uint16_t divisor, uint16_t multiplier, uint8_t phase, uint16_t check,
               std::optional<uint16_t> probe_divisor = std::nullopt, bool echo_at = true) {
    pc.set_divisor(divisor);
    size_t from = pc.heard_count();
    pc.send(WAKE_UP);
    std::vector<uint8_t> expected = echo_at ? std::vector<uint8_t>{'A', 'T', 0xE4} : std::vector<uint8_t>{0xE4};
    std::vector<Heard> reply = pc.hear(expected.size(), 2 * S, from);
    ASSERT_EQ(bytes_of(reply), expected);
    pc.set_divisor(probe_divisor.value_or(static_cast<uint16_t>(6 * multiplier)));
    pc.send({0x51});
    pc.run_for(110 * MS);  // the 2-tick drain
    pc.set_divisor(static_cast<uint16_t>(12 * multiplier));
    from = pc.heard_count();
    std::vector<Heard> echo = pc.hear(1, 3 * S, from);
    if (probe_divisor) return;
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].byte, 0x51);
    EXPECT_FALSE(echo[0].framing_error);
    pc.set_divisor(divisor);
    from = pc.heard_count();
    std::vector<Heard> identity = pc.hear(4, S, from);
    ASSERT_EQ(bytes_of(identity), (std::vector<uint8_t>{0x00, 0x0D, 0x00, 0x00}));
    for (const Heard& h : identity) EXPECT_FALSE(h.framing_error);
    from = pc.heard_count();
    pc.send({phase, static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)});
    std::vector<Heard> erase = pc.hear(2, 10 * S, from);
    ASSERT_EQ(bytes_of(erase), (std::vector<uint8_t>{21, 22}));
}

TEST(ModemEndpoint, WholeDownloadOverTheModelledCable) {
    PcSide pc(QUICK);
    handshake(pc, 2, 1, 2, REFERENCE_LOADER_FLASH_CHECK);
    EXPECT_EQ(pc.stream(loader_stream(), 30 * S), std::optional<uint8_t>(20));
    pc.run_for(300 * MS);
    EXPECT_EQ(pc.modem().running(), RunningProgram::Loader);
    handshake(pc, 2, 1, 4, REFERENCE_CODE_FLASH_CHECK, std::nullopt, false);
    if (HasFatalFailure()) return;
    EXPECT_EQ(pc.stream(code_stream(), 200 * S), std::optional<uint8_t>(20));
    const PhaseSummary& p = pc.modem().session().phases.back();
    EXPECT_EQ(p.check_value_computed, REFERENCE_CODE_FLASH_CHECK);
    EXPECT_EQ(p.bit_rate, 57600u);
    EXPECT_GE(p.xoff_count, 3u);
    EXPECT_EQ(p.overruns, 0u);
    // The configuration lines after the restart.
    pc.run_for(300 * MS);
    size_t from = pc.heard_count();
    pc.send({'A', 'T', 'Z', '\r'});
    EXPECT_EQ(bytes_of(pc.hear(10, S, from)), (std::vector<uint8_t>{'A', 'T', 'Z', '\r', '\r', '\n', 'O', 'K', '\r', '\n'}));
}

TEST(ModemEndpoint, ProbeAtTheWrongRateIsGarbledAndNotAnswered) {
    PcSide pc("");
    handshake(pc, 2, 1, 2, 0, /*probe_divisor=*/3);  // 38400 instead of 19200
    pc.run_for(2 * S);
    EXPECT_EQ(pc.heard_count(), 3u);  // "AT" and the reply; nothing after
    EXPECT_EQ(pc.modem().session().handshakes.back().outcome, "probe not heard");
}

TEST(ModemEndpoint, EchoHeardAtTheProbeRateIsGarbled) {
    PcSide pc("");
    pc.set_divisor(2);
    pc.send(WAKE_UP);
    pc.hear(3, 2 * S, 0);
    pc.set_divisor(6);
    pc.send({0x51});
    // The PC stays at 19200 for the echo, which comes at 9600.
    std::vector<Heard> echo = pc.hear(1, 3 * S, 3);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_TRUE(echo[0].framing_error);
    EXPECT_NE(echo[0].byte, 0x51);
}

TEST(ModemEndpoint, FastPortWithClockMultiplier) {
    for (uint16_t multiplier : {2, 4, 8}) {
        // /B=115200 on a port whose clock is multiplier times faster.
        PcSide pc(QUICK, multiplier);
        std::vector<uint8_t> image = small_image(50);
        handshake(pc, 1, multiplier, 2, loader_phase_check_value(image));
        EXPECT_EQ(pc.modem().session().handshakes.back().bit_rate, 115200u * multiplier);
        EXPECT_EQ(pc.stream(image, 10 * S), std::optional<uint8_t>(20)) << multiplier;
    }
}

TEST(ModemEndpoint, HungUpModemComesBackAfterAQuietSpell) {
    PcSide pc("fault=drop@loader.wakeup,watchdog=1s");
    pc.set_divisor(2);
    pc.send(WAKE_UP);
    pc.run_for(500 * MS);
    EXPECT_EQ(pc.heard_count(), 2u);  // "AT" only
    EXPECT_EQ(pc.modem().mode(), ModemMode::Disconnected);
    pc.run_for(1500 * MS);
    size_t from = pc.heard_count();
    pc.send(WAKE_UP);
    EXPECT_EQ(bytes_of(pc.hear(3, 2 * S, from)), (std::vector<uint8_t>{'A', 'T', 0xE4}));
    EXPECT_EQ(pc.modem().sessions().size(), 2u);
}

TEST(ModemEndpoint, OptionsAndFiles) {
    std::string error;
    EXPECT_EQ(modem_endpoint_create("rate=fast", error), nullptr);
    EXPECT_EQ(error, "rate: 'fast' is not a number");
    EXPECT_EQ(modem_endpoint_create("flash-in=/nonexistent/f.bin", error), nullptr);
    EXPECT_NE(error.find("cannot open flash image '/nonexistent/f.bin'"), std::string::npos);

    std::string dir = testing::TempDir();
    std::string flash = dir + "modem-endpoint-flash.bin";
    std::string summary = dir + "modem-endpoint-summary.json";
    std::vector<uint8_t> image = small_image(10);
    {
        PcSide pc(std::string(QUICK) + ",flash-out=" + flash + ",summary=" + summary);
        handshake(pc, 2, 1, 2, loader_phase_check_value(image));
        EXPECT_EQ(pc.stream(image, 10 * S), std::optional<uint8_t>(20));
    }
    std::ifstream in(summary);
    nlohmann::json json = nlohmann::json::parse(in);
    EXPECT_EQ(json["sessions"][0]["phases"][0]["verdict"], 20);
    // A second modem starts from the first one's flash.
    PcSide again("flash-in=" + flash);
    EXPECT_EQ(again.modem().flash().read(0xC0000), image[7 + 4]);
    std::remove(flash.c_str());
    std::remove(summary.c_str());
}

}  // namespace
