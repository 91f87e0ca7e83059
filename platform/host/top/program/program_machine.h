// The PC model with the program on it, built afresh: the one place where
// the machine is put together from its layers.  machine_reset builds the
// PC's core devices; the console devices and the model's DOS are built
// after it and wired to the host's terminal, key sources and messages; the
// program's interrupt handlers are bound last.
#ifndef VANTOR_HOST_PROGRAM_MACHINE_H
#define VANTOR_HOST_PROGRAM_MACHINE_H

#include "machine/machine.h"

namespace vantor::pc {

// The console devices (the text screen, the keyboard and its controller,
// the BIOS keyboard side, the key sources) and DOS afresh, the terminal
// detached.  Call after each machine_reset.
void console_devices_reset();

// machine_reset(settings), then the console devices, then the program's
// interrupt handlers bound to their addresses: a PC on which the program
// can run.  What the host vantor and every test of the program start from.
void program_machine_reset(const MachineSettings& settings);

// Standard output to descriptor `fd` (dos_stdout_to_process); when it is a
// terminal, the terminal shows the model screen.
void console_to_process(int fd, Cp437Output form);

// Stops a live key source and leaves the terminal as it was found.
void console_put_back();

}  // namespace vantor::pc

#endif
