/*
 * Reports a fault of the model and ends the process, and formats far pointers for messages.
 */
#include "devices/model_fault.h"

#include <cstdio>
#include <cstdlib>

namespace vantor::pc {

void model_fault(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "vantor: PC model fault: %s\n", what.c_str());
    std::exit(MODEL_FAULT_EXIT_CODE);
}

std::string model_format_far(uint32_t far_pointer) {
    // Four digits, a colon, four digits and the terminating null: exactly 10.
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(far_pointer >> 16),
                  static_cast<unsigned>(far_pointer & 0xFFFF));
    return text;
}

}  // namespace vantor::pc
