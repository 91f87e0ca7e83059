// Numbers as the firmware tools print them in messages and reports.
#ifndef VANTOR_FW_TEXT_FORMAT_H
#define VANTOR_FW_TEXT_FORMAT_H

#include <cstddef>
#include <string>

namespace vantor::fw {

// "0x1F" style, upper-case, at least `digits` digits.
std::string hex(unsigned long value, int digits);

// 386407 -> "386,407".
std::string grouped(size_t value);

}  // namespace vantor::fw

#endif
