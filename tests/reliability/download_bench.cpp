#include "download_bench.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "bios/bios_keyboard.h"
#include "carried_images.h"
#include "serial/hw.h"
#include "devices/cpu.h"
#include "devices/keyboard.h"
#include "program/program_machine.h"
#include "modem_flash.h"
#include "payload/image.h"
#include "devices/pic.h"
#include "program_records.h"
#include "scratch_folder.h"
#include "program/test_hooks.h"
#include "devices/vectors.h"

using namespace vantor::pc;
using namespace vantor::modem;

namespace {

std::string far_text(FarPointer p) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", hw_far_segment(p), hw_far_offset(p));
    return text;
}

// One scratch directory per process for jox.cfg, removed at exit.
const std::string& scratch_directory() {
    static const ScratchFolder directory("vantor-rel");
    return directory.path();
}

}  // namespace

std::string MachineState::differences_from(const MachineState& before) const {
    std::string text;
    for (unsigned v = 0; v < vectors.size(); ++v) {
        if (vectors[v] == before.vectors[v]) continue;
        char name[8];
        std::snprintf(name, sizeof name, "%02Xh", v);
        text += std::string(text.empty() ? "" : "; ") + "vector " + name + " " + far_text(vectors[v]) +
                ", was " + far_text(before.vectors[v]);
    }
    if (pic_mask != before.pic_mask) {
        char line[64];
        std::snprintf(line, sizeof line, "8259 mask %02Xh, was %02Xh", pic_mask, before.pic_mask);
        text += std::string(text.empty() ? "" : "; ") + line;
    }
    if (interrupts_enabled != before.interrupts_enabled)
        text += std::string(text.empty() ? "" : "; ") + "interrupts " +
                (interrupts_enabled ? "enabled" : "disabled") + ", were " +
                (before.interrupts_enabled ? "enabled" : "disabled");
    return text;
}

MachineState machine_state_now() {
    MachineState state;
    for (unsigned v = 0; v < state.vectors.size(); ++v) state.vectors[v] = vectors_get(static_cast<uint8_t>(v));
    state.pic_mask = pic_imr();
    state.interrupts_enabled = cpu_interrupt_flag();
    return state;
}

std::string BenchRun::last_message() const {
    size_t end = output.size();
    while (end > 0 && (output[end - 1] == '\n' || output[end - 1] == '\r')) --end;
    size_t begin = output.rfind('\n', end == 0 ? 0 : end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return output.substr(begin, end - begin);
}

const std::vector<uint8_t>& bench_loader_image() {
    static const std::vector<uint8_t> bytes = carried_loader_image();
    return bytes;
}

const std::vector<uint8_t>& bench_code_image() {
    static const std::vector<uint8_t> bytes = carried_code_image();
    return bytes;
}

const std::vector<uint8_t>& bench_expected_flash() {
    static const std::vector<uint8_t> flash = [] {
        std::vector<uint8_t> bytes(FLASH_SIZE, 0xFF);
        for (const auto& [where, value] : record_placement(bench_code_image())) {
            if (where >= FLASH_FIRST && where <= FLASH_LAST) bytes[where - FLASH_FIRST] = value;
        }
        return bytes;
    }();
    return flash;
}

std::string bench_flash_differences(const std::vector<uint8_t>& flash) {
    const std::vector<uint8_t>& expected = bench_expected_flash();
    if (flash.size() != expected.size()) return "flash of " + std::to_string(flash.size()) + " bytes";
    std::string text;
    size_t differing = 0;
    for (size_t i = 0; i < flash.size(); ++i) {
        const uint32_t address = FLASH_FIRST + static_cast<uint32_t>(i);
        if (address == FLASH_LOWER_CHECK_WORD || address == FLASH_LOWER_CHECK_WORD + 1) continue;
        if (flash[i] == expected[i]) continue;
        if (differing++ < 4) {
            char line[48];
            std::snprintf(line, sizeof line, "%05X: %02X, should be %02X; ", address, flash[i], expected[i]);
            text += line;
        }
    }
    if (differing > 4) text += std::to_string(differing) + " bytes differ";
    return text;
}

DownloadBench::DownloadBench() : directory_(scratch_directory()) {}

DownloadBench::~DownloadBench() {
    line_attach(nullptr);
    endpoint_.reset();
}

void DownloadBench::reset_machine() {
    line_attach(nullptr);
    endpoint_.reset();
    program_machine_reset(test_machine_settings());
    dos_stdout_capture(false);
    dos_set_current_directory(directory_);
    keys_end();
}

bool DownloadBench::start_with_modem(const std::string& modem_options, std::string& error) {
    reset_machine();
    endpoint_ = modem_endpoint_create(modem_options, error);
    if (!endpoint_) return false;
    line_attach(endpoint_.get());
    return true;
}

bool DownloadBench::replace_modem_keeping_flash(const std::string& modem_options, std::string& error) {
    std::unique_ptr<ModemEndpoint> replacement = modem_endpoint_create(modem_options, error);
    if (!replacement) return false;
    if (endpoint_) {
        const std::vector<uint8_t>& flash = endpoint_->modem().flash().bytes();
        for (size_t i = 0; i < flash.size(); ++i)
            if (flash[i] != 0xFF) replacement->modem().flash().program(FLASH_FIRST + static_cast<uint32_t>(i), flash[i]);
    }
    line_attach(nullptr);
    endpoint_ = std::move(replacement);
    line_attach(endpoint_.get());
    return true;
}

void DownloadBench::start_with_peer(LineEndpoint* peer) {
    reset_machine();
    line_attach(peer);
}

void DownloadBench::write_config(const std::string& contents) {
    std::ofstream file(directory_ + "/jox.cfg", std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void DownloadBench::remove_config() {
    std::error_code ignored;
    std::filesystem::remove(directory_ + "/jox.cfg", ignored);
}

// A key typed after the run must reach the BIOS's buffer again: the
// program's keyboard handler is gone and nothing swallows the keys.
bool DownloadBench::keyboard_reaches_bios() {
    // Whatever the keyboard is still typing (the bench's key of a run that
    // ended before it) goes first.
    const Nanoseconds step = 50 * NANOSECONDS_PER_MILLISECOND;
    for (int i = 0; i < 100 && !keyboard_idle(); ++i) clock_run_for(step);
    bios_keyboard_flush();
    KeyboardInput key;
    key.kind = KeyboardInput::Kind::Character;
    key.character = 'y';
    keyboard_queue(key);
    for (int i = 0; i < 100 && !keyboard_idle(); ++i) clock_run_for(step);
    clock_run_for(step);
    const bool arrived = bios_keyboard_has_key();
    bios_keyboard_flush();
    return arrived;
}

BenchRun DownloadBench::run(const std::vector<std::string>& args, Nanoseconds pause_after) {
    reset_program_records();
    dos_stdout_clear_capture();
    const MachineState before = machine_state_now();

    BenchRun result;
    result.started = clock_now();
    bios_keyboard_flush();
    const uint64_t codes_before = keyboard_codes_sent();
    KeyboardInput key;
    key.kind = KeyboardInput::Kind::Character;
    key.character = 'k';
    key.not_before = result.started + BENCH_KEY_DURING_RUN;
    keyboard_queue(key);

    result.outcome = run_vantor(args, BENCH_RUN_BOUND);
    result.ended = clock_now();
    result.output = dos_stdout_captured();
    result.machine_changes = machine_state_now().differences_from(before);
    // The keyboard sends a key within some tens of milliseconds.
    const bool ran_past_the_key =
        result.ended - result.started > BENCH_KEY_DURING_RUN + 200 * NANOSECONDS_PER_MILLISECOND;
    result.key_typed = ran_past_the_key && keyboard_codes_sent() > codes_before;
    result.key_leaked = result.key_typed && bios_keyboard_has_key();
    result.keyboard_released = keyboard_reaches_bios();
    if (pause_after > 0) clock_run_for(pause_after);
    return result;
}
