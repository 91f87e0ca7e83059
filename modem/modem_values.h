// Strict parsers for the values of the modem's settings, shared by the
// options string and vantor-modem's command line.  Each returns false and
// says what is wrong in `error` (without naming the setting: the caller
// adds that).
#ifndef VANTOR_MODEM_MODEM_VALUES_H
#define VANTOR_MODEM_MODEM_VALUES_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "modem_surroundings.h"

namespace vantor::modem {

// A duration with its unit: "150ms", "2s", "1.5s", "500us", "0s".
bool modem_parse_duration(std::string_view text, ModemTime& out, std::string& error);
// A byte: decimal "228" or hexadecimal "0xE4".
bool modem_parse_byte(std::string_view text, uint8_t& out, std::string& error);
// An unsigned number, decimal or 0x hexadecimal, with an optional K suffix
// (x1024), within [min, max].
bool modem_parse_unsigned(std::string_view text, uint64_t min, uint64_t max, uint64_t& out,
                          std::string& error);
// on/off, yes/no, true/false, 1/0.
bool modem_parse_switch(std::string_view text, bool& out, std::string& error);
// A probability from 0 to 1, as a decimal fraction ("0.001") or "1e-4".
bool modem_parse_probability(std::string_view text, double& out, std::string& error);
// Eight bytes in hexadecimal, with or without ':' '-' or ' ' between them:
// "05:4B:03:52:71:44:0B:0E" or "054B035271440B0E".
bool modem_parse_access_code(std::string_view text, std::array<uint8_t, 8>& out,
                             std::string& error);

// The inverse, for logs, help texts and the summary.
// "'text'", for messages.  Built by appending: GCC 12 takes a literal put
// before a temporary string ("'" + std::string(text)) for an overlapping
// copy (-Wrestrict) once it inlines it.
std::string modem_quoted(std::string_view text);

std::string modem_format_duration(ModemTime duration);
std::string modem_format_byte(uint8_t value);
std::string modem_format_access_code(const std::array<uint8_t, 8>& code);
// Seconds with microsecond precision: "12.345678".
std::string modem_format_seconds(ModemTime time);

}  // namespace vantor::modem

#endif
