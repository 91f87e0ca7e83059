// Where the keyboard's keys come from.  Every key reaches the program the
// way a real one does: typed by the keyboard model (keyboard.h) one scan
// code at a time into the 8042, turned into a key by the BIOS's INT 09h and
// read from the BIOS buffer by the DOS services.
//
// Sources:
//  - none, after every machine_reset: the source has ended, so once the
//    keyboard is idle no key can ever come;
//  - a script (tests): characters, key strokes or raw scan codes, each at a
//    given virtual time or as soon as the BIOS buffer has room for it, then
//    keys_end() when the script is complete;
//  - the terminal (the host program, standard input a terminal): put in raw
//    mode, its bytes and escape sequences become keys as the user types
//    them.  Three Ctrl-\ in a row end the program at once from outside the
//    modelled keyboard (which the program may have locked), restoring the
//    terminal first; SIGQUIT and the other terminating signals do the same;
//  - a stream (the host program, standard input not a terminal): each byte
//    is the key that gives that character, typed as soon as the BIOS buffer
//    has room, so nothing is lost while the program reads; at the end of
//    the stream the source has ended.
// Scripted and streamed characters above 7Fh are typed as Alt and the
// keypad digits of their code, so every byte can be typed.
#ifndef VANTOR_HOST_KEY_SOURCES_H
#define VANTOR_HOST_KEY_SOURCES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit_codes.h"
#include "devices/clock.h"
#include "devices/keyboard.h"

namespace vantor::pc {

// The emergency way out of a terminal session: the process's exit code.
using common::KEYS_EMERGENCY_EXIT_CODE;
constexpr int KEYS_EMERGENCY_PRESSES = 3;

// After machine_reset: no source, ended; a live source is stopped and the
// terminal put back.
void key_sources_reset();

// ---- scripts ----
// Items are typed in the order given; a time is the earliest moment the
// item's first scan code may go (the keyboard finishes the key before).

// The keys that give the characters of `text` (code page 437 bytes), the
// first at `when`, each next one when the keyboard has finished the last.
void keys_type_at(Nanoseconds when, std::string_view text);
void keys_press_at(Nanoseconds when, KeyStroke stroke);
// Scan codes as the keyboard sends them, one byte time apart.
void keys_scan_codes_at(Nanoseconds when, std::vector<uint8_t> codes);
// The same, each key waiting until the BIOS buffer has room for it.
void keys_type_when_room(std::string_view text);
void keys_press_when_room(KeyStroke stroke);
// The script is complete: once its keys are typed no other key will come.
void keys_end();

// ---- live sources (the host program) ----

// Keys from the terminal on `fd`, which is put in raw mode until
// keys_stop() or any exit.  False with a message when it is no terminal or
// its mode cannot be set.
bool keys_from_terminal(int fd, std::string& error);
// Keys from the bytes of `fd` until its end.
void keys_from_stream(int fd);
// Ctrl-C typed on the terminal goes to `action` instead of the keyboard
// (the host program's rules for stopping); nullptr, the start-up state:
// Ctrl-C is a key like any other.
void keys_set_interrupt_action(void (*action)());
// Stops a live source and puts the terminal's mode back (safe to call
// again, and when no live source runs).
void keys_stop();

// ---- for the DOS services ----

// False once no key can ever come: the source has ended and the keyboard
// has typed everything.
bool keys_may_come();
// A live source that has nothing pending: waiting for a key means waiting
// for the user (or the stream's writer).
bool keys_waiting_on_input();

// Translates terminal input into keyboard inputs (for tests of the
// translation).  Three Ctrl-\ in a row call `on_emergency`; with an
// `on_interrupt`, each Ctrl-C calls it and types no key.
struct TerminalKeyDecoder {
    int quit_presses = 0;
    std::vector<KeyboardInput> decode(std::string_view bytes, void (*on_emergency)(),
                                      void (*on_interrupt)() = nullptr);
};

}  // namespace vantor::pc

#endif
