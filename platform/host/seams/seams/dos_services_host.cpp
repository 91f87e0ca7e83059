// The DOS services the program calls (src/base/dos_services.h) over the
// model's DOS, in the global namespace, where the program declares them.
#include "base/dos_services.h"

#include <optional>

#include "serial/hw.h"

#include "bios/bios.h"
#include "bios/text_files.h"
#include "devices/timer.h"
#include "dos/critical_error.h"
#include "dos/ctrl_break.h"
#include "dos/key_input.h"
#include "dos/program_end.h"
#include "dos/standard_output.h"
#include "seams/service_call.h"

using namespace vantor::pc;

// ---- standard output and keyboard (INT 21h) ----

void dos_write_stdout(uint8_t byte) {
    ServiceCall call;
    if (dos_break_checking_on()) dos_check_break();
    dos_output_byte(byte);
}

void dos_direct_output(uint8_t byte) {
    ServiceCall call;
    dos_output_byte(byte);
}

int16_t dos_read_key(void) {
    ServiceCall call;
    const std::optional<uint8_t> key = dos_key_read();
    return key ? *key : static_cast<int16_t>(DOS_NO_MORE_KEYS);
}

int16_t dos_key_waiting(void) {
    ServiceCall call;
    return dos_key_test() ? 0xFF : 0;
}

// ---- Ctrl-Break ----

void dos_set_break_checking(uint8_t on) { dos_break_set_checking(on != 0); }

void dos_set_break_handler(DosBreakHandler handler) { dos_break_set_program_handler(handler); }

// ---- files (INT 21h) ----

int16_t dos_open_text(const char* name) {
    ServiceCall call;
    return dos_open_file(name);
}

int16_t dos_read_line(int16_t handle, char* buffer, uint16_t size) {
    ServiceCall call;
    return text_file_read_line(handle, buffer, size);
}

void dos_close(int16_t handle) {
    ServiceCall call;
    text_file_close(handle);
}

// ---- time and exit ----

void dos_sleep_seconds(uint16_t seconds) {
    ServiceCall call;
    // Whole ticks covering the seconds: 18.2 ticks a second.
    const uint64_t ticks =
        (static_cast<uint64_t>(seconds) * TIMER_INPUT_HZ + TIMER_TICK_DIVISOR - 1) / TIMER_TICK_DIVISOR;
    uint64_t elapsed = 0;
    uint32_t last = bios_tick_count();
    while (elapsed < ticks) {
        hw_relax();
        const uint32_t now = bios_tick_count();
        // The count starts again at 0 at midnight.
        elapsed += (now + BIOS_TICKS_PER_DAY - last) % BIOS_TICKS_PER_DAY;
        last = now;
    }
}

void dos_exit(uint8_t code) { dos_end_program(code); }
