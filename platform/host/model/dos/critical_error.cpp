#include "dos/critical_error.h"

#include <optional>

#include "bios/bios_keyboard.h"
#include "bios/text_files.h"
#include "devices/cpu.h"
#include "devices/vectors.h"
#include "dos/dos.h"
#include "dos/key_input.h"
#include "dos/program_end.h"
#include "dos/standard_output.h"

namespace vantor::pc {

namespace {

constexpr uint8_t CRITICAL_ERROR_VECTOR_NUMBER = 0x24;
constexpr FarPointer DOS_CRITICAL_ERROR_ENTRY = far_address(DOS_SEGMENT, 0x0280);  // INT 24h

struct Critical {
    bool drive_not_ready = false;
    unsigned errors = 0;
    unsigned aborts = 0;
    uint8_t answer = DOS_CRITICAL_FAIL;
    // AH of the next INT 24h: which answers the failed call allows.
    uint8_t allows = DOS_CRITICAL_ALLOWS_RETRY | DOS_CRITICAL_ALLOWS_FAIL;
};

Critical critical;

// COMMAND.COM's INT 24h: puts the question on the console and waits for
// the user's key.  With the keyboard locked no key comes, and DOS waits
// for ever.
void dos_default_critical_error_handler() {
    dos_console_text("\r\nNot ready reading drive C\r\nAbort, Retry, Fail?");
    for (;;) {
        if (std::optional<uint16_t> key = bios_keyboard_take()) {
            const uint8_t c = static_cast<uint8_t>(*key & 0xDF);  // upper case
            dos_console_text("\r\n");
            if (c == 'A') critical.answer = DOS_CRITICAL_ABORT;
            if (c == 'R') critical.answer = DOS_CRITICAL_RETRY;
            if (c == 'F') critical.answer = DOS_CRITICAL_FAIL;
            if (c == 'A' || c == 'R' || c == 'F') return;
            dos_console_text("Abort, Retry, Fail?");
            continue;
        }
        dos_wait_for_key_activity();
    }
}

// What DOS makes of an answer the call does not allow: an Ignore becomes a
// Fail, a Retry a Fail, and a Fail that is not allowed an Abort.
uint8_t answer_as_dos_takes_it(uint8_t answer, uint8_t allows) {
    if (answer == DOS_CRITICAL_IGNORE && !(allows & DOS_CRITICAL_ALLOWS_IGNORE)) answer = DOS_CRITICAL_FAIL;
    if (answer == DOS_CRITICAL_RETRY && !(allows & DOS_CRITICAL_ALLOWS_RETRY)) answer = DOS_CRITICAL_FAIL;
    if (answer == DOS_CRITICAL_FAIL && !(allows & DOS_CRITICAL_ALLOWS_FAIL)) answer = DOS_CRITICAL_ABORT;
    return answer;
}

// DOS meets a drive that is not ready: INT 24h decides.  Returns true when
// the call is to be tried again; false when it fails.  Abort ends the
// program as DOS does, whatever it left hooked.
bool critical_error() {
    ++critical.errors;
    critical.answer = DOS_CRITICAL_FAIL;
    cpu_software_interrupt(CRITICAL_ERROR_VECTOR_NUMBER);
    switch (answer_as_dos_takes_it(critical.answer, critical.allows)) {
    case DOS_CRITICAL_RETRY:
        return true;
    case DOS_CRITICAL_ABORT:
        ++critical.aborts;
        dos_end_program(0);
    case DOS_CRITICAL_IGNORE:
    case DOS_CRITICAL_FAIL:
    default:
        // An ignored open has no file to give: it fails as well.
        return false;
    }
}

}  // namespace

void dos_critical_reset() {
    critical = Critical{};
    vectors_register_code(DOS_CRITICAL_ERROR_ENTRY, "DOS INT 24h critical error prompt",
                          dos_default_critical_error_handler);
    vectors_set(CRITICAL_ERROR_VECTOR_NUMBER, DOS_CRITICAL_ERROR_ENTRY);
}

void dos_critical_end_of_program() { vectors_set(CRITICAL_ERROR_VECTOR_NUMBER, DOS_CRITICAL_ERROR_ENTRY); }

void dos_set_drive_not_ready(bool not_ready) { critical.drive_not_ready = not_ready; }
unsigned dos_critical_errors() { return critical.errors; }
unsigned dos_critical_error_aborts() { return critical.aborts; }
void dos_set_critical_error_allows(uint8_t allows) { critical.allows = allows; }
uint8_t dos_critical_error_allows() { return critical.allows; }
void dos_critical_error_return(uint8_t answer) { critical.answer = answer; }
FarPointer dos_default_critical_error_entry() { return DOS_CRITICAL_ERROR_ENTRY; }

int16_t dos_open_file(const char* name) {
    while (critical.drive_not_ready) {
        if (!critical_error()) return -1;
    }
    return text_file_open(name);
}

}  // namespace vantor::pc
