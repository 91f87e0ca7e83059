// The one kind of failure the firmware tools report: a firmware file that
// cannot be taken as it is.  The message already says where (file, line or
// byte offset) and what is wrong, so callers print it unchanged.
#ifndef VANTOR_FW_FW_ERROR_H
#define VANTOR_FW_FW_ERROR_H

#include "fw/text_format.h"

#include <stdexcept>
#include <string>

namespace vantor::fw {

class FirmwareError : public std::runtime_error {
public:
    explicit FirmwareError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vantor::fw

#endif
