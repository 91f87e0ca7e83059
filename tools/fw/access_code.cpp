#include "fw/access_code.h"

#include "fw/fw_error.h"

#include <vector>

namespace vantor::fw {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ':'; }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

AccessCode parse_access_code(std::string_view text) {
    auto refuse = [&](const std::string& why) -> FirmwareError {
        return FirmwareError("access code \"" + std::string(text) + "\": " + why +
                             "; give eight hex bytes such as \"" + access_code_text(DEFAULT_ACCESS_CODE) + "\"");
    };
    std::vector<std::string_view> tokens;
    for (size_t i = 0; i < text.size();) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && !is_separator(text[j])) ++j;
        tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    std::vector<uint8_t> bytes;
    for (std::string_view token : tokens) {
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.remove_prefix(2);
        // One run of digits is read two at a time; a short token is a byte.
        if (token.size() > 2 && token.size() % 2 != 0) throw refuse("'" + std::string(token) + "' is no whole bytes");
        for (size_t i = 0; i < token.size(); i += 2) {
            std::string_view pair = token.substr(i, std::min<size_t>(2, token.size() - i));
            int value = 0;
            for (char c : pair) {
                int d = digit_value(c);
                if (d < 0) throw refuse("'" + std::string(1, c) + "' is not a hex digit");
                value = value * 16 + d;
            }
            bytes.push_back(uint8_t(value));
        }
    }
    if (bytes.size() != 8) throw refuse(std::to_string(bytes.size()) + " bytes instead of 8");
    AccessCode code;
    for (size_t i = 0; i < code.size(); ++i) code[i] = bytes[i];
    return code;
}

std::string access_code_text(const AccessCode& code) {
    std::string text;
    for (uint8_t byte : code) {
        if (!text.empty()) text += ' ';
        text += hex(byte, 2).substr(2);
    }
    return text;
}

}  // namespace vantor::fw
