#include "program/console_devices.h"

#include "bios/bios_keyboard.h"
#include "dos/dos_host.h"
#include "terminal/key_sources.h"
#include "devices/keyboard.h"
#include "devices/screen.h"

namespace vantor::pc {

void console_devices_reset() {
    key_sources_reset();
    screen_reset();
    keyboard_reset();
    bios_keyboard_reset();
    dos_host_reset();
}

}  // namespace vantor::pc
