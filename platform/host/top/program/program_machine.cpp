#include "program/program_machine.h"

#include "seams/program_handlers.h"
#include "program/console_devices.h"

namespace vantor::pc {

void program_machine_reset(const MachineSettings& settings) {
    machine_reset(settings);
    console_devices_reset();
    program_handlers_bind();
}

}  // namespace vantor::pc
