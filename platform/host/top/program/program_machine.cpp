#include "program/program_machine.h"

#include "bios/bios_keyboard.h"
#include "bios/video.h"
#include "devices/keyboard.h"
#include "devices/model_notice.h"
#include "devices/screen.h"
#include "dos/dos.h"
#include "dos/key_input.h"
#include "dos/program_end.h"
#include "dos/standard_output.h"
#include "seams/program_handlers.h"
#include "terminal/host_messages.h"
#include "terminal/key_sources.h"
#include "terminal/terminal.h"

namespace vantor::pc {

namespace {

// The terminal draws every change the BIOS makes to the screen (it does
// nothing while detached).
constexpr ScreenViewer TERMINAL_VIEWER = {
    terminal_after_teletype, terminal_after_cell_write, terminal_after_cursor_move,
    terminal_after_cursor_shape, terminal_after_repaint};

constexpr KeySupply KEY_SOURCES = {keys_may_come, keys_waiting_on_input};

}  // namespace

void console_devices_reset() {
    key_sources_reset();
    screen_reset();
    keyboard_reset();
    bios_keyboard_reset();
    terminal_detach();
    dos_host_reset();
    video_set_viewer(&TERMINAL_VIEWER);
    dos_set_key_supply(&KEY_SOURCES);
    dos_set_process_end_action(console_put_back);
    model_set_notice_sink(host_message);
}

void program_machine_reset(const MachineSettings& settings) {
    machine_reset(settings);
    console_devices_reset();
    program_handlers_bind();
}

void console_to_process(int fd, Cp437Output form) {
    dos_stdout_to_process(fd, form);
    if (dos_stdout_is_console()) terminal_attach_fd(fd, form);
}

void console_put_back() {
    keys_stop();
    terminal_detach();
}

}  // namespace vantor::pc
