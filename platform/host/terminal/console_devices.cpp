#include "terminal/console_devices.h"

#include "bios/bios_keyboard.h"
#include "bios/dos_host.h"
#include "terminal/key_sources.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "terminal/screen.h"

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
