/*
 * Translates between code page 437 bytes and Unicode through two lookup tables and one separate
 * constant, and encodes the result as UTF-8. Codes 0x20 to 0x7E are in no table, because there the
 * byte value already equals the Unicode value. Both output forms end in utf8_append and differ
 * only below 0x80, where the stream form copies the byte and the glyph form looks it up. The
 * reverse lookup searches the same tables, so a changed entry alters both directions together.
 * Nothing here keeps state between calls.
 */
#include "devices/cp437.h"

namespace vantor::pc {

namespace {

// What the character generator draws for the control codes 0x00 to 0x1F.
constexpr char32_t CONTROL_GLYPHS[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// The upper half, 0x80 to 0xFF: accented letters, currency, the shade and
// box-drawing blocks, Greek letters and mathematical signs.
constexpr char32_t UPPER_HALF[128] = {
    // 0x80
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// Stands alone because 0x7F falls just past printable ASCII and just before the first entry of
// UPPER_HALF.
constexpr char32_t HOUSE = U'\u2302';  // 0x7F

}  // namespace

char32_t cp437_glyph(uint8_t code) {
    if (code < 0x20) return CONTROL_GLYPHS[code];
    if (code == 0x7F) return HOUSE;
    if (code >= 0x80) return UPPER_HALF[code - 0x80];
    return code;
}

// The lead byte's high bits tell a decoder the length, and each following byte carries six more
// bits under the marker 0x80. For U+2591 the three-byte branch gives 0xE2, 0x96, 0x91.
void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void cp437_append_glyph(std::string& out, uint8_t code) { utf8_append(out, cp437_glyph(code)); }

// Low bytes must bypass cp437_glyph: it would turn a line feed, 0x0A, into U+25D9.
void cp437_append_stream(std::string& out, uint8_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {
        utf8_append(out, UPPER_HALF[code - 0x80]);
    }
}

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    // A lower bound only: each byte from 0x80 up grows to two or three, so the string may still
    // reallocate.
    out.reserve(bytes.size());
    for (char c : bytes) cp437_append_stream(out, static_cast<uint8_t>(c));
    return out;
}

// Undoes cp437_glyph for every code but 0x00, whose blank comes back as 0x20. Two characters can
// share a code: U+0001 and U+263A both give 1.
int cp437_from_unicode(char32_t character) {
    if (character < 0x80) return static_cast<int>(character);
    // 0xFF's glyph is a no-break space; 0x00 and 0x20 are plain blanks
    // and ASCII already answered for those.
    for (int code = 0x80; code <= 0xFF; ++code) {
        if (UPPER_HALF[code - 0x80] == character) return code;
    }
    for (int code = 1; code < 0x20; ++code) {
        if (CONTROL_GLYPHS[code] == character) return code;
    }
    if (character == HOUSE) return 0x7F;
    // Lies outside the byte range, which is why the result is an int; test for it before
    // narrowing.
    return -1;
}

}  // namespace vantor::pc
