// The eight bytes that follow "AT" in the wake-up sequence and open the
// modem's download mode.  They belong to the firmware package: a different
// firmware release may come with a different code.
#ifndef VANTOR_FW_ACCESS_CODE_H
#define VANTOR_FW_ACCESS_CODE_H

#include <string>
#include <string_view>

#include "fw/default_access_code.h"

namespace vantor::fw {

// Eight hex bytes, separated by spaces, commas or colons ("05 4B 03 ...",
// "0x05,0x4B,..."), or sixteen hex digits in one run ("054B0352...").
AccessCode parse_access_code(std::string_view text);
std::string access_code_text(const AccessCode& code);

}  // namespace vantor::fw

#endif
