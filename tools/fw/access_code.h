// The eight bytes that follow "AT" in the wake-up sequence and open the
// modem's download mode.  They belong to the firmware package: a different
// firmware release may come with a different code.
#ifndef VANTOR_FW_ACCESS_CODE_H
#define VANTOR_FW_ACCESS_CODE_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::fw {

using AccessCode = std::array<uint8_t, 8>;

// The reference firmware's code, and every default of it: the build's
// VANTOR_ACCESS_CODE, vantor-fw pack and the emulated modem.
inline constexpr AccessCode DEFAULT_ACCESS_CODE = {0x05, 0x4B, 0x03, 0x52, 0x71, 0x44, 0x0B, 0x0E};

// Eight hex bytes, separated by spaces, commas or colons ("05 4B 03 ...",
// "0x05,0x4B,..."), or sixteen hex digits in one run ("054B0352...").
AccessCode parse_access_code(std::string_view text);
std::string access_code_text(const AccessCode& code);

}  // namespace vantor::fw

#endif
