// A fault of the PC model itself (a jump to an address with no code, time
// that can never move again): something the program or a device did that
// no PC could go on from.  It is reported on standard error as
// "vantor: PC model fault: <what>" and ends the process with
// MODEL_FAULT_EXIT_CODE through exit(), so exit handlers (terminal
// restore) still run.
#ifndef VANTOR_HOST_MODEL_FAULT_H
#define VANTOR_HOST_MODEL_FAULT_H

#include <string>

#include "common/exit_codes.h"

namespace vantor::pc {

using common::MODEL_FAULT_EXIT_CODE;

[[noreturn]] void model_fault(const std::string& what);

// "SSSS:OOOO" of a far pointer, for messages.
std::string model_format_far(uint32_t far_pointer);

}  // namespace vantor::pc

#endif
