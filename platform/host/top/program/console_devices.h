// The PC model's console devices: the text screen, the keyboard and its
// controller, the BIOS keyboard side, the key sources and DOS.  machine_reset
// builds only the core devices; whoever resets the machine builds these
// afresh after it with console_devices_reset.
#ifndef VANTOR_HOST_CONSOLE_DEVICES_H
#define VANTOR_HOST_CONSOLE_DEVICES_H

namespace vantor::pc {

// Resets every console device.  Call after each machine_reset.
void console_devices_reset();

}  // namespace vantor::pc

#endif
