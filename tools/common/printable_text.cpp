#include "common/printable_text.h"

#include <cstddef>
#include <cstdint>

namespace vantor::common {

namespace {

// The length of the well-formed UTF-8 character of U+00A0 or above that
// starts at `at`, or 0.
size_t printable_character_length(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(at);
    size_t length;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF, and the C1 controls.
    static const uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code < 0xA0) return 0;
    return length;
}

}  // namespace

std::string printable_text(std::string_view bytes) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const uint8_t byte = static_cast<uint8_t>(bytes[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
            ++at;
            continue;
        }
        if (const size_t length = byte >= 0x80 ? printable_character_length(bytes, at) : 0) {
            text.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        text += "\\x";
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
        ++at;
    }
    return text;
}

}  // namespace vantor::common
