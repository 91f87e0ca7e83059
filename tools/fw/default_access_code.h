// The access code of the reference firmware: the eight bytes that follow
// "AT" in the wake-up sequence and open the modem's download mode.  A
// header alone, so that the emulated modem takes its default without the
// firmware library.
#ifndef VANTOR_FW_DEFAULT_ACCESS_CODE_H
#define VANTOR_FW_DEFAULT_ACCESS_CODE_H

#include <array>
#include <cstdint>

namespace vantor::fw {

using AccessCode = std::array<uint8_t, 8>;

// The reference firmware's code, and every default of it: the build's
// VANTOR_ACCESS_CODE, vantor-fw pack and the emulated modem.
inline constexpr AccessCode DEFAULT_ACCESS_CODE = {0x05, 0x4B, 0x03, 0x52, 0x71, 0x44, 0x0B, 0x0E};

}  // namespace vantor::fw

#endif
