// The wake-up sequence a PC sends to put the modem into download mode: "AT"
// and then the eight bytes of the access code.
#ifndef VANTOR_TESTS_SUPPORT_WAKE_UP_H
#define VANTOR_TESTS_SUPPORT_WAKE_UP_H

#include <array>
#include <cstdint>
#include <vector>

std::vector<uint8_t> wake_up_bytes(const std::array<uint8_t, 8>& access_code);
// With the access code the program carries (MODEM_ACCESS_CODE).
std::vector<uint8_t> carried_wake_up();

#endif
