/*
 * Reads keys from the BIOS buffer for DOS, one byte per call, and splits an extended key over two
 * calls through pending_scan. When the buffer is empty, a read either gives up or waits one turn
 * and looks again.
 */
#include "dos/key_input.h"

#include "bios/bios_keyboard.h"
#include "devices/clock.h"
#include "devices/cpu.h"
#include "devices/keyboard.h"
#include "dos/ctrl_break.h"
#include "dos/program_end.h"

namespace vantor::pc {

namespace {

constexpr uint8_t EXTENDED_CHARACTER = 0xE0;

// Held as a pointer, not copied, so the KeySupply must live as long as it is set here.
const KeySupply* supply = nullptr;
std::optional<uint8_t> pending_scan;  // second half of an extended key

bool keys_may_come() { return supply ? supply->may_come() : !keyboard_idle(); }
bool keys_waiting_on_input() { return supply && supply->waiting_on_input(); }

}  // namespace

void dos_set_key_supply(const KeySupply* new_supply) { supply = new_supply; }

void dos_keys_reset() { pending_scan.reset(); }

std::optional<uint8_t> dos_key_read() {
    for (;;) {
        // The second half goes out before the break check, so no break comes between the halves.
        if (pending_scan) {
            const uint8_t scan = *pending_scan;
            pending_scan.reset();
            return scan;
        }
        if (dos_check_break()) continue;
        if (std::optional<uint16_t> key = bios_keyboard_take()) {
            uint8_t character = static_cast<uint8_t>(*key & 0xFF);
            const uint8_t scan = static_cast<uint8_t>(*key >> 8);
            // The grey keys of an enhanced keyboard read as their twins on
            // the keypad: character 00h and the scan code next time.
            if (character == EXTENDED_CHARACTER && scan != 0) character = 0;
            // F1 arrives as 3B00h: this call returns 00h and the next 3Bh.
            if (character == 0) pending_scan = scan;
            return character;
        }
        if (!keys_may_come()) return std::nullopt;
        dos_wait_for_key_activity();
    }
}

bool dos_key_test() {
    while (dos_check_break()) {
    }
    return pending_scan || bios_keyboard_has_key();
}

void dos_wait_for_key_activity() {
    // This path does not advance the clock to its next event.
    if (keys_waiting_on_input() && clock_mode() == ClockMode::Virtual) {
        clock_poll_fds(-1);
        cpu_deliver_interrupts();
        dos_safe_point();
        return;
    }
    dos_relax();
}

}  // namespace vantor::pc
