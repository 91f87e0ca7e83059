#include "console_devices.h"

#include "bios_keyboard.h"
#include "dos_host.h"
#include "key_sources.h"
#include "keyboard.h"
#include "machine.h"
#include "screen.h"

void console_devices_reset() {
    key_sources_reset();
    screen_reset();
    keyboard_reset();
    bios_keyboard_reset();
    dos_host_reset();
}

void console_devices_bind() {
    static bool bound = false;
    if (bound) return;
    bound = true;
    machine_on_reset(console_devices_reset);
}
