// The PC model's console devices: the text screen, the keyboard and its
// controller, the BIOS keyboard side, the key sources and DOS.  They are
// built afresh on every machine_reset, after the core devices.
#ifndef VANTOR_HOST_CONSOLE_DEVICES_H
#define VANTOR_HOST_CONSOLE_DEVICES_H

// Resets every console device (what machine_reset runs for them).
void console_devices_reset();

// Makes machine_reset reset the console devices from now on; calling it
// again changes nothing.  console_devices_binding.cpp calls it before
// main in every executable that links the PC model.
void console_devices_bind();

#endif
