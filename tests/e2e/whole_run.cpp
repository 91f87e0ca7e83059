#include "whole_run.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "program/program_machine.h"
#include "devices/timer.h"
#include "devices/uart.h"
#include "payload/image.h"
#include "payload/image_crc.h"
#include "base/console.h"
#include "base/link_settings.h"
#include "run/main_sequence.h"
#include "base/run_state.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"
#include "program/test_hooks.h"
#include "program_records.h"
#include "scratch_folder.h"
#include "wake_up.h"

using namespace vantor::pc;

namespace {

std::filesystem::path scratch_directory() {
    static const ScratchFolder directory("vantor-e2e");
    return directory.path();
}

std::vector<uint8_t> block_bytes(const ImageBlock& block) {
    std::vector<uint8_t> bytes;
    for (uint16_t i = 0; i < block.length; ++i) bytes.push_back(payload_byte(&block, i));
    return bytes;
}

// Where each data byte of an image lands, by walking its records.
std::map<uint32_t, uint8_t> placement(const std::vector<uint8_t>& image) {
    std::map<uint32_t, uint8_t> placed;
    uint32_t base = 0;
    size_t at = 0;
    while (at + RECORD_OVERHEAD <= image.size()) {
        const uint8_t count = image[at];
        const uint16_t address = static_cast<uint16_t>(image[at + 1] << 8 | image[at + 2]);
        const uint8_t type = image[at + 3];
        const uint8_t* data = &image[at + 4];
        if (type == RECORD_EXTENDED_SEGMENT) base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 4;
        if (type == RECORD_DATA)
            for (uint8_t i = 0; i < count; ++i) placed[base + address + i] = data[i];
        at += RECORD_OVERHEAD + count;
    }
    return placed;
}

std::vector<size_t> find_all(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    std::vector<size_t> found;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<long>(i)))
            found.push_back(i);
    return found;
}

}  // namespace

void LineTap::line_byte_from_pc(uint8_t byte, uint32_t bit_rate) {
    bytes.push_back(byte);
    rates.push_back(bit_rate);
    times.push_back(clock_now());
    far_end_.line_byte_from_pc(byte, bit_rate);
}

void LineTap::line_settings_changed(uint32_t bit_rate, uint8_t lcr) {
    settings_times.push_back(clock_now());
    settings_after_bytes.push_back(bytes.size());
    far_end_.line_settings_changed(bit_rate, lcr);
}

void LineTap::line_control_changed(bool dtr, bool rts) { far_end_.line_control_changed(dtr, rts); }

uint64_t ticks_by(Nanoseconds at) {
    uint64_t k = static_cast<uint64_t>(static_cast<double>(at) / TICK_NS);
    while (k > 0 && timer_tick_time(k) > at) --k;
    while (timer_tick_time(k + 1) <= at) ++k;
    return k;
}

const std::vector<uint8_t>& loader_image_bytes() {
    static const std::vector<uint8_t> bytes = block_bytes(LOADER_IMAGE);
    return bytes;
}

const std::vector<uint8_t>& code_image_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> all;
        for (uint16_t b = 0; b < CODE_BLOCK_COUNT; ++b) {
            const auto block = block_bytes(CODE_IMAGE[b]);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }();
    return bytes;
}

void WholeRunTest::TearDown() {
    line_attach(nullptr);
    tap_.reset();
    endpoint_.reset();
}

RunResult WholeRunTest::run(const RunSetup& setup) {
    line_attach(nullptr);
    if (flash_file_.empty()) {
        flash_file_ = (scratch_directory() / ("flash-" + std::to_string(getpid()) + "-" +
                                              std::to_string(reinterpret_cast<uintptr_t>(this))))
                          .string();
    }
    if (endpoint_ && setup.keep_flash) {
        std::string error;
        EXPECT_TRUE(modem().flash().save(flash_file_, error)) << error;
    }
    tap_.reset();
    endpoint_.reset();

    MachineSettings settings = test_machine_settings();
    settings.uart_clock_multiplier = setup.uart_clock_multiplier;
    settings.pc = setup.pc;
    settings.uart_base = setup.uart_base;
    settings.uart_irq = setup.uart_irq;
    settings.com_port = 0;
    for (unsigned n = 1; n <= 4; ++n) {
        if (COM_PORTS[n - 1].base == setup.uart_base && COM_PORTS[n - 1].irq == setup.uart_irq) {
            settings.com_port = static_cast<uint8_t>(n);
        }
    }
    program_machine_reset(settings);
    dos_stdout_capture(false);
    dos_set_current_directory(scratch_directory().string());
    const auto config = scratch_directory() / "jox.cfg";
    std::filesystem::remove(config);
    if (setup.config_file) {
        std::ofstream file(config, std::ios::binary);
        file.write(setup.config_contents.data(), static_cast<std::streamsize>(setup.config_contents.size()));
    }
    reset_program_records();

    std::string options = setup.modem_options;
    if (setup.keep_flash) options += (options.empty() ? "" : ",") + std::string("flash-in=") + flash_file_;
    std::string error;
    endpoint_ = modem_endpoint_create(options, error);
    EXPECT_NE(endpoint_, nullptr) << "modem options \"" << options << "\": " << error;
    RunResult result;
    if (!endpoint_) return result;
    tap_ = std::make_unique<LineTap>(*endpoint_);
    line_attach(tap_.get());
    if (setup.before_program) setup.before_program();
    keys_end();

    result.outcome = run_vantor(setup.args);
    result.ended_at = clock_now();
    result.output = dos_stdout_captured();
    // The UART still shifts out what it holds after the program has ended.
    clock_run_for(20 * NANOSECONDS_PER_MILLISECOND);
    EXPECT_FALSE(result.outcome.timed_out) << "the program was still running at the time limit";
    return result;
}

std::string WholeRunTest::flash_differences(bool loader_image) {
    static const auto code_placed = placement(code_image_bytes());
    static const auto loader_placed = placement(loader_image_bytes());
    const auto& placed = loader_image ? loader_placed : code_placed;
    std::ostringstream differences;
    int shown = 0;
    for (const auto& [address, value] : placed) {
        if (address >= 0xF7FFC && address <= 0xF7FFF) continue;
        const uint8_t actual = modem().flash().read(address);
        if (actual == value) continue;
        if (shown++ < 8) {
            char line[64];
            std::snprintf(line, sizeof line, "%05X: %02X, image %02X\n", address, actual, value);
            differences << line;
        }
    }
    if (shown > 8) differences << (shown - 8) << " more\n";
    return differences.str();
}

std::vector<uint8_t> WholeRunTest::stream_on_line(int phase) {
    const std::vector<uint8_t> wake_up = carried_wake_up();
    const auto starts = find_all(tap().bytes, wake_up);
    if (starts.size() <= static_cast<size_t>(phase)) return {};
    // After the wake-up: the probe, then the phase byte and check value.
    const size_t first = starts[phase] + wake_up.size() + 1 + 3;
    const size_t end = static_cast<size_t>(phase) + 1 < starts.size() ? starts[phase + 1] : tap().bytes.size();
    if (first > end) return {};
    return std::vector<uint8_t>(tap().bytes.begin() + static_cast<long>(first),
                                tap().bytes.begin() + static_cast<long>(end));
}

void expect_golden(const std::string& name, const std::string& actual) {
    const std::filesystem::path path = std::filesystem::path(E2E_GOLDEN_DIR) / name;
    const char* update = std::getenv("VANTOR_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(actual.data(), static_cast<std::streamsize>(actual.size()));
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "no golden file " << path << " (write it with VANTOR_UPDATE_GOLDEN=1)";
    const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(actual, expected) << "transcript differs from " << path;
}
