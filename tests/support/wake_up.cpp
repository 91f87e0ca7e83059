#include "wake_up.h"

#include <algorithm>

#include "payload/image.h"

std::vector<uint8_t> wake_up_bytes(const std::array<uint8_t, 8>& access_code) {
    std::vector<uint8_t> bytes(2 + access_code.size());
    bytes[0] = 'A';
    bytes[1] = 'T';
    std::copy(access_code.begin(), access_code.end(), bytes.begin() + 2);
    return bytes;
}

std::vector<uint8_t> carried_wake_up() {
    std::array<uint8_t, 8> code;
    static_assert(ACCESS_CODE_LENGTH == 8, "the access code is eight bytes");
    std::copy(MODEM_ACCESS_CODE, MODEM_ACCESS_CODE + ACCESS_CODE_LENGTH, code.begin());
    return wake_up_bytes(code);
}
