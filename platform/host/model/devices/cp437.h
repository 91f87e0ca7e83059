// Code page 437, the PC's character set, and its UTF-8 forms.
//
// The program writes code page 437 bytes (0xB0 light shade, 0xDB full block,
// the box-drawing characters).  A Linux terminal or log file expects UTF-8,
// so the host writes each byte above 0x7F as the Unicode character that the
// PC's character generator draws for it.  Two forms are offered:
//  - the stream form, for standard output going to a file or pipe: bytes
//    0x00 to 0x7F pass unchanged (so CR, LF and the other control bytes
//    keep their meaning), bytes 0x80 to 0xFF become their UTF-8 characters;
//  - the glyph form, for drawing a screen cell: every one of the 256 codes
//    is a visible character, as on the PC's screen (0x01 is a smiling face,
//    0x1B a left arrow, 0x00 and 0xFF blanks).
#ifndef VANTOR_HOST_CP437_H
#define VANTOR_HOST_CP437_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::pc {

// The Unicode character the PC draws for `code` in a screen cell.
char32_t cp437_glyph(uint8_t code);

// Appends the UTF-8 encoding of a Unicode character.
void utf8_append(std::string& out, char32_t character);

// Appends `code` in the glyph form (always a visible character).
void cp437_append_glyph(std::string& out, uint8_t code);
// Appends `code` in the stream form (0x00 to 0x7F unchanged).
void cp437_append_stream(std::string& out, uint8_t code);
// A whole byte string in the stream form.
std::string cp437_to_utf8(std::string_view bytes);

// The code page 437 byte whose glyph is `character`, or -1 when the PC has
// no such character.  ASCII maps to itself.
int cp437_from_unicode(char32_t character);

}  // namespace vantor::pc

#endif
