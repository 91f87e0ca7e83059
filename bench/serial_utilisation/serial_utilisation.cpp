// How busy the transmit path keeps the line.
//
// Sends the carried code image with the program's own send_code_image (a
// kick after each byte, and with more than 10 bytes waiting the wait that
// kicks and polls until the ring has emptied).  The far end only listens.
// At each bit rate the ideal time, bytes x 10 bits / bit rate, is set
// against the virtual time from the first byte queued to the last stop bit
// on the line; the ratio is the utilisation.  Target: at least 99.5 %.
//
// Run: serial_utilisation            (all five rates)
//      serial_utilisation 9600 ...   (chosen rates)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/link_settings.h"
#include "base/run_state.h"
#include "carried_images.h"
#include "devices/clock.h"
#include "devices/line.h"
#include "devices/uart.h"
#include "program/program_machine.h"
#include "program_records.h"
#include "protocol/image_streaming.h"
#include "serial/hw.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"

using namespace vantor::pc;

namespace {

constexpr double TARGET_PERCENT = 99.5;

const std::vector<uint8_t>& code_image() {
    static const std::vector<uint8_t> image = carried_code_image();
    return image;
}

// The modem's end, reduced to a listener: counts bytes, checks they come in
// the order of the image and notes when the last one's stop bit ended.
class LineSink : public LineEndpoint {
public:
    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override {
        (void)bit_rate;
        if (bytes >= code_image().size() || byte != code_image()[bytes]) ++out_of_order;
        ++bytes;
        last_at = clock_now();
    }
    uint64_t bytes = 0;
    uint64_t out_of_order = 0;
    Nanoseconds last_at = 0;
};

struct Result {
    bool completed;
    double ideal_seconds;
    double virtual_seconds;
    double wall_seconds;
};

Result measure(uint32_t bit_rate) {
    MachineSettings settings;
    settings.line = LineKind::None;
    settings.clock = ClockMode::Virtual;
    program_machine_reset(settings);
    reset_program_records();
    LineSink sink;
    line_attach(&sink);
    link_settings.divisor = static_cast<uint8_t>(UART_BASE_BIT_RATE / bit_rate);
    // No progress bar: only the line is measured.
    run_state.verbose = 0;

    const auto wall_start = std::chrono::steady_clock::now();
    serial_install();
    const Nanoseconds start = clock_now();
    serial_link.flow_control_active = 1;
    const bool completed = send_code_image() == SEND_COMPLETE;
    const uint64_t stream_bytes = code_image().size();
    while (completed && sink.bytes < stream_bytes) hw_relax();
    serial_remove();
    const auto wall_end = std::chrono::steady_clock::now();
    line_attach(nullptr);

    Result r;
    r.completed = completed && sink.out_of_order == 0;
    r.ideal_seconds = static_cast<double>(code_image().size()) * 10.0 / bit_rate;
    r.virtual_seconds = static_cast<double>(sink.last_at - start) / NANOSECONDS_PER_SECOND;
    r.wall_seconds = std::chrono::duration<double>(wall_end - wall_start).count();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> rates = {9600, 19200, 38400, 57600, 115200};
    if (argc > 1) {
        rates.clear();
        for (int i = 1; i < argc; ++i) {
            char* end = nullptr;
            unsigned long rate = std::strtoul(argv[i], &end, 10);
            if (*end != '\0' || rate == 0 || UART_BASE_BIT_RATE % rate != 0 ||
                UART_BASE_BIT_RATE / rate > 255) {
                std::fprintf(stderr,
                             "serial_utilisation: %s is not a rate of 115200 / n bit/s with n "
                             "from 1 to 255\n",
                             argv[i]);
                return 2;
            }
            rates.push_back(static_cast<uint32_t>(rate));
        }
    }

    std::printf("%zu bytes (the code image), 8N1, through send_code_image\n", code_image().size());
    std::printf("%8s  %12s  %12s  %12s  %9s\n", "bit/s", "ideal s", "virtual s", "utilisation",
                "wall ms");
    bool all_met = true;
    for (uint32_t rate : rates) {
        Result r = measure(rate);
        if (!r.completed) {
            std::printf("%8u  the stream did not arrive whole and in order\n", rate);
            all_met = false;
            continue;
        }
        const double percent = 100.0 * r.ideal_seconds / r.virtual_seconds;
        all_met = all_met && percent >= TARGET_PERCENT;
        std::printf("%8u  %12.6f  %12.6f  %11.4f%%  %9.1f\n", rate, r.ideal_seconds,
                    r.virtual_seconds, percent, r.wall_seconds * 1000.0);
    }
    std::printf("target %.1f %%: %s\n", TARGET_PERCENT, all_met ? "met" : "NOT met");
    return all_met ? 0 : 1;
}
