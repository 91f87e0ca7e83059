#include "run_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "payload/image_crc.h"
#include "base/console.h"
#include "base/link_settings.h"
#include "base/run_state.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"
#include "program_records.h"

void fresh_machine() {
    program_machine_reset(test_machine_settings());
    dos_stdout_capture(true);
    reset_program_records();
}

ProgramOutcome RunTest::run_with_keys(const std::vector<std::string>& args,
                                      const std::string& keys) {
    if (!keys.empty()) keys_type_when_room(keys);
    keys_end();
    return run_vantor(args);
}

namespace {

// The protection of the mapping that holds `address`, from the process's
// own memory map.
int protection_of(const void* address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto where = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        const auto dash = range.find('-');
        const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (where >= start && where < end) {
            int protection = PROT_NONE;
            if (perms[0] == 'r') protection |= PROT_READ;
            if (perms[1] == 'w') protection |= PROT_WRITE;
            if (perms[2] == 'x') protection |= PROT_EXEC;
            return protection;
        }
    }
    std::fprintf(stderr, "image byte at %p lies in no mapping\n", address);
    std::abort();
}

void* page_of(const void* address) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
}

}  // namespace

ImageByteFlip::ImageByteFlip(const ImageBlock& block, uint16_t index)
    : byte_(const_cast<uint8_t*>(block.data + index)), original_(block.data[index]) {
    write(static_cast<uint8_t>(original_ ^ 0x01));
}

ImageByteFlip::~ImageByteFlip() { write(original_); }

void ImageByteFlip::write(uint8_t value) {
    const int protection = protection_of(byte_);
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (mprotect(page_of(byte_), page, protection | PROT_WRITE) != 0) {
        std::perror("mprotect");
        std::abort();
    }
    *byte_ = value;
    mprotect(page_of(byte_), page, protection);
}

std::string screen_line(uint8_t row) {
    std::string text = screen_row_text(static_cast<uint8_t>(row - 1));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}
