// Binds the console devices to machine_reset before main.  Linked into
// every executable that links the PC model as an object file (see
// program.cmake), since nothing refers to it by name: from an archive the
// linker would leave it out.
#include "terminal/console_devices.h"

namespace {

struct ConsoleDevicesBinding {
    ConsoleDevicesBinding() { console_devices_bind(); }
};

const ConsoleDevicesBinding console_devices_binding;

}  // namespace
