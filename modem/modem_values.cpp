#include "modem_values.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vantor::modem {

namespace {

bool parse_decimal_fraction(std::string_view text, double& out) {
    // Digits with at most one '.', and an optional exponent; nothing else.
    if (text.empty()) return false;
    std::string copy(text);
    for (char c : copy) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
              c == '-' || c == '+'))
            return false;
    }
    if (!std::isdigit(static_cast<unsigned char>(copy[0])) && copy[0] != '.') return false;
    char* end = nullptr;
    out = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isfinite(out);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool modem_parse_duration(std::string_view text, ModemTime& out, std::string& error) {
    struct Unit { std::string_view suffix; double ns; };
    static constexpr Unit UNITS[] = {{"ns", 1.0}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    for (const Unit& unit : UNITS) {
        if (text.size() <= unit.suffix.size() || !text.ends_with(unit.suffix)) continue;
        std::string_view number = text.substr(0, text.size() - unit.suffix.size());
        // "ms" also ends in "s": make sure the number part is really a number.
        double value = 0;
        if (!parse_decimal_fraction(number, value) || value < 0) continue;
        double ns = value * unit.ns;
        if (ns > 1e18) {
            error = "duration '" + std::string(text) + "' is too long";
            return false;
        }
        out = static_cast<ModemTime>(std::llround(ns));
        return true;
    }
    error = modem_quoted(text) + " is not a duration (a number with a unit: ns, us, ms or s, e.g. 150ms)";
    return false;
}

bool modem_parse_unsigned(std::string_view text, uint64_t min, uint64_t max, uint64_t& out,
                          std::string& error) {
    std::string_view digits = text;
    uint64_t scale = 1;
    if (digits.ends_with("K") || digits.ends_with("k")) {
        scale = 1024;
        digits.remove_suffix(1);
    }
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        error = modem_quoted(text) + " is not a number";
        return false;
    }
    if (value > max / scale) {
        error = std::string(text) + " is too large (at most " + std::to_string(max) + ")";
        return false;
    }
    value *= scale;
    if (value < min || value > max) {
        error = std::string(text) + " is out of range (" + std::to_string(min) + " to " +
                std::to_string(max) + ")";
        return false;
    }
    out = value;
    return true;
}

bool modem_parse_byte(std::string_view text, uint8_t& out, std::string& error) {
    uint64_t value = 0;
    if (text.ends_with("K") || text.ends_with("k") ||
        !modem_parse_unsigned(text, 0, 255, value, error)) {
        error = modem_quoted(text) + " is not a byte (0 to 255, or 0x00 to 0xFF)";
        return false;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

bool modem_parse_switch(std::string_view text, bool& out, std::string& error) {
    if (text == "on" || text == "yes" || text == "true" || text == "1") {
        out = true;
        return true;
    }
    if (text == "off" || text == "no" || text == "false" || text == "0") {
        out = false;
        return true;
    }
    error = modem_quoted(text) + " is not on or off";
    return false;
}

bool modem_parse_probability(std::string_view text, double& out, std::string& error) {
    double value = 0;
    if (!parse_decimal_fraction(text, value) || value < 0 || value > 1) {
        error = modem_quoted(text) + " is not a probability from 0 to 1";
        return false;
    }
    out = value;
    return true;
}

bool modem_parse_access_code(std::string_view text, std::array<uint8_t, 8>& out,
                             std::string& error) {
    std::array<uint8_t, 8> code{};
    size_t count = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ':' || c == '-' || c == ' ') {
            ++i;
            continue;
        }
        int high = hex_digit(c);
        int low = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        if (high < 0 || low < 0 || count == code.size()) {
            count = code.size() + 1;
            break;
        }
        code[count++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    if (count != code.size()) {
        error = modem_quoted(text) +
                " is not an access code (eight bytes in hexadecimal, e.g. 05:4B:03:52:71:44:0B:0E)";
        return false;
    }
    out = code;
    return true;
}

std::string modem_quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted += text;
    quoted += '\'';
    return quoted;
}

std::string modem_format_duration(ModemTime duration) {
    if (duration % MODEM_NS_PER_S == 0) return std::to_string(duration / MODEM_NS_PER_S) + "s";
    if (duration % MODEM_NS_PER_MS == 0) return std::to_string(duration / MODEM_NS_PER_MS) + "ms";
    if (duration % MODEM_NS_PER_US == 0) return std::to_string(duration / MODEM_NS_PER_US) + "us";
    return std::to_string(duration) + "ns";
}

std::string modem_format_byte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string modem_format_access_code(const std::array<uint8_t, 8>& code) {
    std::string text;
    for (size_t i = 0; i < code.size(); ++i) {
        char part[4];
        std::snprintf(part, sizeof part, "%02X", code[i]);
        if (i) text += ':';
        text += part;
    }
    return text;
}

std::string modem_format_seconds(ModemTime time) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu",
                  static_cast<unsigned long long>(time / MODEM_NS_PER_S),
                  static_cast<unsigned long long>(time % MODEM_NS_PER_S / MODEM_NS_PER_US));
    return text;
}

}  // namespace vantor::modem
