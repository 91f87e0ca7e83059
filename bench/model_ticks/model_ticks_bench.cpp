// Simulation speed of the PC model, in wall time per stretch of virtual
// time.  Run: bench_model_ticks (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include "devices/clock.h"
#include "devices/line.h"
#include "machine/machine.h"
#include "devices/ports.h"
#include "serial/hw.h"
#include "devices/timer.h"
#include "devices/uart.h"
#include "devices/vectors.h"

using namespace vantor::pc;

namespace {

constexpr Nanoseconds ONE_HOUR = 3600 * NANOSECONDS_PER_SECOND;
constexpr uint16_t COM2 = 0x2F8;
// Bytes of both carried images together, as a download sends them.
constexpr uint32_t DOWNLOAD_BYTES = 386407;

MachineSettings bench_machine() {
    MachineSettings s;
    s.line = LineKind::None;
    return s;
}

// One virtual hour of ticks, each through IRQ 0, INT 08h and INT 1Ch.
void BM_VirtualHourOfTicks(benchmark::State& state) {
    for (auto _ : state) {
        machine_reset(bench_machine());
        clock_run_until(ONE_HOUR);
        benchmark::DoNotOptimize(timer_ticks());
    }
    state.counters["ticks"] = static_cast<double>(timer_ticks());
    state.counters["virtual_s_per_wall_s"] =
        benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VirtualHourOfTicks)->Unit(benchmark::kMillisecond);

// The same hour seen from a program's busy-wait loop: hw_relax per turn,
// with a tick hook chained in like the program's tick_interrupt.
void BM_VirtualHourOfBusyWait(benchmark::State& state) {
    for (auto _ : state) {
        machine_reset(bench_machine());
        uint64_t hook_calls = 0;
        vectors_register_code(far_address(0x2000, 0), "bench tick hook", [&] {
            ++hook_calls;
            hw_call_vector(BIOS_USER_TICK_ENTRY);
        });
        hw_set_vector(0x1C, far_address(0x2000, 0));
        while (clock_now() < ONE_HOUR) hw_relax();
        benchmark::DoNotOptimize(hook_calls);
    }
}
BENCHMARK(BM_VirtualHourOfBusyWait)->Unit(benchmark::kMillisecond);

struct CountingEndpoint : LineEndpoint {
    uint64_t bytes = 0;
    void line_byte_from_pc(uint8_t, uint32_t) override { ++bytes; }
};

// A download's worth of bytes through THR at 115200 bit/s, written by an
// interrupt handler on every THRE as the program's driver does.
void BM_DownloadBytesThroughUart(benchmark::State& state) {
    const auto divisor = static_cast<uint8_t>(state.range(0));
    Nanoseconds virtual_time = 0;
    for (auto _ : state) {
        machine_reset(bench_machine());
        CountingEndpoint peer;
        line_attach(&peer);
        uint32_t queued = 0;
        vectors_register_code(far_address(0x2000, 0x10), "bench uart handler", [&] {
            for (;;) {
                const uint8_t iir = hw_in(COM2 + 2);
                if (iir & 1) break;
                if ((iir & 6) == 2 && queued < DOWNLOAD_BYTES) {
                    hw_out(COM2, static_cast<uint8_t>(queued++));
                }
            }
            hw_out(0x20, 0x20);
        });
        hw_disable_interrupts();
        hw_set_vector(0x0B, far_address(0x2000, 0x10));
        hw_out(COM2 + 3, 0x80);
        hw_out(COM2 + 0, divisor);
        hw_out(COM2 + 1, 0);
        hw_out(COM2 + 3, 0x03);
        hw_out(COM2 + 4, 0x0B);
        hw_out(0x21, static_cast<uint8_t>(hw_in(0x21) & ~0x08));
        hw_out(COM2 + 1, 0x02);  // THRE interrupt: the handler starts sending
        hw_enable_interrupts();
        while (peer.bytes < DOWNLOAD_BYTES) hw_relax();
        virtual_time = clock_now();
        line_attach(nullptr);
    }
    state.counters["virtual_s"] = static_cast<double>(virtual_time) / 1e9;
    state.counters["bytes"] = DOWNLOAD_BYTES;
}
BENCHMARK(BM_DownloadBytesThroughUart)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
