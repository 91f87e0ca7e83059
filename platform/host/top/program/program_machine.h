// The PC model with the program on it, built afresh.
#ifndef VANTOR_HOST_PROGRAM_MACHINE_H
#define VANTOR_HOST_PROGRAM_MACHINE_H

#include "devices/machine.h"

namespace vantor::pc {

// machine_reset(settings), then the console devices, then the program's
// interrupt handlers bound to their addresses: a PC on which the program
// can run.  What the host vantor and every test of the program start from.
void program_machine_reset(const MachineSettings& settings);

}  // namespace vantor::pc

#endif
